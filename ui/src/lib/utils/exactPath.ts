// Paths whose names are not valid UTF-8. An answer shows such a path as text with U+FFFD in
// place of each invalid sequence, and beside it (under the same key with "_exact" appended) its
// exact form: its bytes, with each byte of an invalid sequence, and of a real U+FFFD, written as
// a NUL and two lower-case hex digits. Answers are read with the exact form in place of the text
// (`useExactForms`), so the page keys, compares and sends back the form that names exactly the
// item listed; `shownText` gives the text to show for either form. The form keeps every "/", so
// the path helpers split and join it like any path.

const ESCAPE = /\0([0-9a-f]{2})/g;
const SUFFIX = '_exact';

/** The text shown for a path in exact form (unchanged for any other text). */
export function shownText(path: string): string {
  if (!path.includes('\0')) return path;
  const encoder = new TextEncoder();
  const bytes: number[] = [];
  let last = 0;
  for (const m of path.matchAll(ESCAPE)) {
    const at = m.index ?? 0;
    bytes.push(...encoder.encode(path.slice(last, at)), parseInt(m[1], 16));
    last = at + m[0].length;
  }
  bytes.push(...encoder.encode(path.slice(last)));
  return new TextDecoder().decode(new Uint8Array(bytes));
}

function replaceExact(value: unknown): void {
  if (Array.isArray(value)) {
    for (const item of value) replaceExact(item);
    return;
  }
  if (value === null || typeof value !== 'object') return;
  const record = value as Record<string, unknown>;
  for (const key of Object.keys(record)) {
    if (key.endsWith(SUFFIX)) {
      record[key.slice(0, -SUFFIX.length)] = record[key];
      delete record[key];
    } else {
      replaceExact(record[key]);
    }
  }
}

/** The answer with every path that has an exact form given in that form. `text` is the answer's
 * JSON text: one without exact forms is left as it is, unwalked. */
export function useExactForms<T>(value: T, text: string): T {
  if (text.includes(SUFFIX + '"')) replaceExact(value);
  return value;
}
