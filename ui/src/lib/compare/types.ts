// The records the Compare page reads from the shell's answer.

export type CompareStatus = 'idle' | 'scanning' | 'complete' | 'error';

export interface CompareSummary {
  identical_count: number;
  only_in_a_count: number;
  only_in_b_count: number;
  modified_count: number;
}

/** The engine's comparison report, as the page reads it. */
export interface CompareReport {
  folder_a: string;
  folder_b: string;
  is_identical: boolean;
  summary: CompareSummary;
  only_in_a: string[];
  only_in_b: string[];
  modified: string[];
  [key: string]: unknown;
}
