// The choices the Settings page offers for the look, with their labels and swatches.

export interface Choice {
  value: string;
  label: string;
  swatch?: string;
}

export const BACKGROUNDS: readonly Choice[] = [
  { value: 'instrument', label: 'Instrument', swatch: '#0a0f24' },
  { value: 'midnight', label: 'Midnight', swatch: '#1a1a2e' },
  { value: 'black', label: 'Black', swatch: '#0a0a0a' },
  { value: 'graphite', label: 'Graphite', swatch: '#1c1c1e' },
  { value: 'ocean', label: 'Ocean', swatch: '#0c1a26' }
];

export const ACCENTS: readonly Choice[] = [
  { value: 'mint', label: 'Mint', swatch: '#22d3a7' },
  { value: 'indigo', label: 'Indigo', swatch: '#6366f1' },
  { value: 'blue', label: 'Blue', swatch: '#3b82f6' },
  { value: 'purple', label: 'Purple', swatch: '#a855f7' },
  { value: 'teal', label: 'Teal', swatch: '#14b8a6' },
  { value: 'green', label: 'Green', swatch: '#22c55e' },
  { value: 'amber', label: 'Amber', swatch: '#f59e0b' },
  { value: 'rose', label: 'Rose', swatch: '#f43f5e' }
];

export const WINDOW_STYLES: readonly Choice[] = [
  { value: 'solid', label: 'Solid' },
  { value: 'translucent', label: 'Translucent' },
  { value: 'glass', label: 'Glass' }
];

/** In the order shown. */
export const GLASS_BACKDROPS: readonly Choice[] = [
  { value: 'ambient', label: 'In-app' },
  { value: 'auto', label: 'Desktop when blurred' },
  { value: 'desktop', label: 'Desktop' }
];

export interface Preset {
  label: string;
  background: string;
  accent: string;
  windowStyle: string;
}

export const PRESETS: readonly Preset[] = [
  { label: 'Instrument', background: 'instrument', accent: 'mint', windowStyle: 'solid' },
  { label: 'Liquid glass', background: 'instrument', accent: 'mint', windowStyle: 'glass' },
  { label: 'Blue glass', background: 'midnight', accent: 'indigo', windowStyle: 'translucent' },
  { label: 'Black glass, purple', background: 'black', accent: 'purple', windowStyle: 'translucent' },
  { label: 'Black, blue', background: 'black', accent: 'blue', windowStyle: 'solid' },
  { label: 'Ocean, teal', background: 'ocean', accent: 'teal', windowStyle: 'translucent' },
  { label: 'Graphite, amber', background: 'graphite', accent: 'amber', windowStyle: 'solid' }
];

export function swatchOf(list: readonly Choice[], value: string): string {
  return list.find((c) => c.value === value)?.swatch ?? '#000000';
}

/** The smallest duplicate folder the folder views show. */
export const FOLDER_MIN_SIZES: readonly { bytes: number; label: string }[] = [
  { bytes: 0, label: 'Any size' },
  { bytes: 1048576, label: '1 MB or more' },
  { bytes: 10485760, label: '10 MB or more' },
  { bytes: 104857600, label: '100 MB or more' },
  { bytes: 1073741824, label: '1 GB or more' }
];

/** Series colours that tint the Settings page's cards. */
export const TINTS = {
  green: '#4de659',
  orange: '#ff942e',
  red: '#ff3d33',
  magenta: '#e040fb',
  cyan: '#38d6f5',
  amber: '#ffc233'
} as const;
