/** The text of a failure: an exception's message, else the value's string form. */
export function errorText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}
