// The line that explains a scan that has waited on one path for a while.

export interface StallProgress {
  phase: number;
  current_path?: string | null;
  stalled_ms?: number;
}

/** Null until a worker has waited 5 s on one path; phase 1 is the search for files. */
export function stallLine(progress: StallProgress | null | undefined): string | null {
  if (!progress || !progress.current_path || (progress.stalled_ms ?? 0) < 5000) return null;
  const s = Math.round((progress.stalled_ms ?? 0) / 1000);
  const path = progress.current_path;
  if (progress.phase === 1) {
    return `Waiting ${s} s to open ${path}. If the system asks for permission to read it, answer the dialog, or click Cancel to stop the scan.`;
  }
  return `Still reading ${path} (${s} s)`;
}
