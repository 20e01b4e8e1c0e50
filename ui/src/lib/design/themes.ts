// The colour themes and window styles as data, and the rule that picks the effective style.

export const BACKGROUNDS = ['midnight', 'instrument', 'black', 'graphite', 'ocean'] as const;
export const ACCENTS = ['indigo', 'mint', 'blue', 'purple', 'teal', 'green', 'amber', 'rose'] as const;
export const WINDOW_STYLES = ['solid', 'translucent', 'glass'] as const;

export type Background = (typeof BACKGROUNDS)[number];
export type Accent = (typeof ACCENTS)[number];
export type WindowStyle = (typeof WINDOW_STYLES)[number];

export interface BackgroundColors {
  primary: string;
  secondary: string;
  card: string;
  text: string;
  muted: string;
}

export const BACKGROUND_COLORS: Record<Background, BackgroundColors> = {
  midnight: { primary: '#0f0f1a', secondary: '#1a1a2e', card: '#252542', text: '#f1f5f9', muted: '#94a3b8' },
  instrument: { primary: '#070b1a', secondary: '#0a0f24', card: '#10162b', text: '#eef2fb', muted: '#95a0b8' },
  black: { primary: '#050505', secondary: '#0f0f10', card: '#1a1a1c', text: '#f4f4f5', muted: '#9a9aa3' },
  graphite: { primary: '#121214', secondary: '#1c1c1f', card: '#28282d', text: '#f2f2f3', muted: '#9c9ca6' },
  ocean: { primary: '#07111a', secondary: '#0c1a26', card: '#132636', text: '#eef4f8', muted: '#8fa5b5' }
};

export interface AccentColors {
  accent: string;
  hover: string;
  text: string;
}

export const ACCENT_COLORS: Record<Accent, AccentColors> = {
  indigo: { accent: '#6366f1', hover: '#818cf8', text: '#ffffff' },
  mint: { accent: '#22d3a7', hover: '#2ee6b8', text: '#04130e' },
  blue: { accent: '#3b82f6', hover: '#60a5fa', text: '#ffffff' },
  purple: { accent: '#a855f7', hover: '#c084fc', text: '#ffffff' },
  teal: { accent: '#14b8a6', hover: '#2dd4bf', text: '#04130e' },
  green: { accent: '#22c55e', hover: '#4ade80', text: '#04130e' },
  amber: { accent: '#f59e0b', hover: '#fbbf24', text: '#04130e' },
  rose: { accent: '#f43f5e', hover: '#fb7185', text: '#ffffff' }
};

export const STATUS_COLORS = { success: '#22c55e', warning: '#f59e0b', danger: '#ef4444' } as const;

/** The window style in force: "solid" while the system asks for reduced transparency or more
 * contrast, else the setting (an unknown setting counts as "solid"). */
export function effectiveWindowStyle(
  setting: string,
  reducedTransparency: boolean,
  moreContrast: boolean
): WindowStyle {
  if (reducedTransparency || moreContrast) return 'solid';
  return (WINDOW_STYLES as readonly string[]).includes(setting) ? (setting as WindowStyle) : 'solid';
}
