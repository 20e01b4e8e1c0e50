// When a list goes back to its first page: at once when the text filter is empty, else 200 ms
// after the last change (each change within the wait starts it again). Typing therefore asks
// once per pause, and clearing the filter asks at once.

export const TEXT_WAIT_MS = 200;

export interface ReloadSchedule {
  changed(text: string): void;
  cancel(): void;
}

export function createReloadSchedule(reload: () => void, waitMs = TEXT_WAIT_MS): ReloadSchedule {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    changed(text: string) {
      cancel();
      if (text === '') {
        reload();
        return;
      }
      timer = setTimeout(() => {
        timer = null;
        reload();
      }, waitMs);
    },
    cancel
  };
}
