// Outlines of the interface's 24 line icons, drawn on a 24-unit square (stroked, not filled).

export const ICONS = {
  home: 'M3 11.5 12 4l9 7.5M5.5 9.5V20h13V9.5M10 20v-5.5h4V20',
  folder: 'M3 6.5A1.5 1.5 0 0 1 4.5 5h4.8l2 2.2h8.2A1.5 1.5 0 0 1 21 8.7v9.8a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z',
  'folder-open':
    'M3 18.5V6.5A1.5 1.5 0 0 1 4.5 5h4.8l2 2.2h7.2A1.5 1.5 0 0 1 20 8.7V10.5M3 18.5l2.6-7a1.5 1.5 0 0 1 1.4-1h13.6a1 1 0 0 1 .95 1.3L19.3 19a1.5 1.5 0 0 1-1.4 1H4.5A1.5 1.5 0 0 1 3 18.5z',
  search: 'M10.5 4a6.5 6.5 0 1 0 0 13 6.5 6.5 0 1 0 0-13zM15.3 15.3 20.5 20.5',
  compare: 'M4 4h6.5v16H4zM13.5 4H20v16h-6.5M7.25 8v8M16.75 12h.01',
  chart: 'M4 4v16h16M8 16v-4M12 16V8M16 16v-6M20 16V6',
  link: 'M10 14a4 4 0 0 0 5.66 0l3-3a4 4 0 0 0-5.66-5.66l-1.2 1.2M14 10a4 4 0 0 0-5.66 0l-3 3a4 4 0 0 0 5.66 5.66l1.2-1.2',
  image: 'M4 5h16v14H4zM4 16l4.5-4.5 4 4 2.5-2.5L20 18M15.5 8.5a1 1 0 1 0 .01 0',
  film: 'M4 4h16v16H4zM8 4v16M16 4v16M4 8h4M4 12h4M4 16h4M16 8h4M16 12h4M16 16h4',
  music: 'M9 18V5.5L19 3.5v12M9 18a2.5 2.5 0 1 1-5 0 2.5 2.5 0 1 1 5 0zM19 15.5a2.5 2.5 0 1 1-5 0 2.5 2.5 0 1 1 5 0z',
  book: 'M4 5.5A1.5 1.5 0 0 1 5.5 4H11a1 1 0 0 1 1 1v15a2 2 0 0 0-2-2H4zM20 5.5A1.5 1.5 0 0 0 18.5 4H13a1 1 0 0 0-1 1v15a2 2 0 0 1 2-2h6z',
  archive: 'M3 4h18v4H3zM5 8v11.5A.5.5 0 0 0 5.5 20h13a.5.5 0 0 0 .5-.5V8M10 12h4',
  file: 'M6 3h8l5 5v12.5a.5.5 0 0 1-.5.5h-12.5a.5.5 0 0 1-.5-.5V3.5A.5.5 0 0 1 6 3zM14 3v5h5',
  copy: 'M9 9h11v11H9zM5 15H4.5a.5.5 0 0 1-.5-.5v-10A.5.5 0 0 1 4.5 4h10a.5.5 0 0 1 .5.5V5',
  move: 'M4 12h14M14 7l5 5-5 5M4 6v12',
  trash: 'M4 7h16M9.5 7V4.5h5V7M6 7l1 12.5a1 1 0 0 0 1 .9h8a1 1 0 0 0 1-.9L18 7M10 11v6M14 11v6',
  up: 'M12 20V5M6 11l6-6 6 6',
  check: 'M5 12.5l4.5 4.5L19 7.5',
  x: 'M6 6l12 12M18 6 6 18',
  warning: 'M12 3.5 2.5 20h19zM12 10v4.5M12 17.5h.01',
  info: 'M12 3a9 9 0 1 0 0 18 9 9 0 1 0 0-18zM12 11v6M12 7.5h.01',
  'chevron-down': 'M6 9.5l6 6 6-6',
  lock: 'M5 11h14v10H5zM8 11V7.5a4 4 0 0 1 8 0V11M12 15v2',
  shield: 'M12 3 19.5 6v5.5c0 4.5-3.2 8-7.5 9.5-4.3-1.5-7.5-5-7.5-9.5V6zM9 12l2.2 2.2L15.5 10'
} as const;

export type IconName = keyof typeof ICONS;

export const ICON_NAMES = Object.keys(ICONS) as IconName[];
