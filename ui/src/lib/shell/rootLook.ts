// The look the root element carries: the effective window style and glass backdrop, worked out
// from the settings, the system's accessibility wishes and the desktop's blur, and the
// attributes and style variables the style sheet reads.
import type { Settings } from '../settings/settingsRecord';

export type EffectiveBackdrop = 'ambient' | 'desktop';

/** "auto" follows the desktop: glass over the desktop only while the desktop blurs windows. */
export function effectiveBackdrop(
  setting: string,
  desktop: Record<string, unknown> | null
): EffectiveBackdrop {
  if (setting === 'desktop') return 'desktop';
  if (setting === 'auto') return desktop?.active === true ? 'desktop' : 'ambient';
  return 'ambient';
}

export interface RootLook {
  attributes: Record<string, string>;
  variables: Record<string, string>;
}

export function rootLook(
  settings: Pick<Settings, 'background' | 'accent' | 'glassOpacity' | 'glassBlur'>,
  windowStyle: string,
  backdrop: EffectiveBackdrop
): RootLook {
  return {
    attributes: {
      'data-window': windowStyle,
      'data-glass-backdrop': backdrop,
      'data-bg': String(settings.background),
      'data-accent': String(settings.accent)
    },
    variables: {
      '--glass-surface': `${settings.glassOpacity}%`,
      '--glass-page': `${Math.max(10, settings.glassOpacity - 13)}%`,
      '--glass-blur': `${settings.glassBlur}px`
    }
  };
}

export function applyRootLook(root: HTMLElement, look: RootLook): void {
  for (const [name, value] of Object.entries(look.attributes)) root.setAttribute(name, value);
  for (const [name, value] of Object.entries(look.variables)) root.style.setProperty(name, value);
}

/** "1 protected folder", "0 protected folders". */
export function protectedCountText(n: number): string {
  return `${n} protected ${n === 1 ? 'folder' : 'folders'}`;
}
