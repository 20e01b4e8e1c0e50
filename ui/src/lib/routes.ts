// Page titles by path; trailing slashes are ignored and an unknown path is "Home".
const TITLES: Record<string, string> = {
  '/': 'Home',
  '/browser': 'Browser',
  '/duplicates': 'Duplicates',
  '/compare': 'Compare',
  '/space': 'Disk Space',
  '/build-output': 'Build Output',
  '/results': 'Results',
  '/settings': 'Settings'
};

export function titleFor(path: string): string {
  const trimmed = path.replace(/\/+$/, '') || '/';
  return TITLES[trimmed] ?? 'Home';
}
