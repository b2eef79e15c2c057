// The page's look as the settings choose it: theme, accent, UI size and reduced motion.
// Everything lands on the document root (attributes and custom properties); the style
// sheet does the rest, so a change needs no re-render.

// Each theme's name is a translation key: the settings list them in the page's language.
export const THEMES = [
    { id: 'default', key: 'settings.theme_default' },
    { id: 'midnight', key: 'settings.theme_midnight' },
    { id: 'graphite', key: 'settings.theme_graphite' },
    { id: 'oled', key: 'settings.theme_oled' },
    { id: 'light', key: 'settings.theme_light' }
] as const;

export type ThemeId = (typeof THEMES)[number]['id'];

export const ACCENT_PRESETS = [
    '#2f66f5',
    '#8b5cf6',
    '#1fb6c9',
    '#2ecc71',
    '#f5b041',
    '#ff7a45',
    '#ff3b57',
    '#e84393',
    '#a0a0a0'
] as const;

export const DEFAULT_ACCENT = ACCENT_PRESETS[0];

export const UI_SIZES = [
    { value: 0.85, key: 'settings.ui_size_small' },
    { value: 1, key: 'settings.ui_size_normal' },
    { value: 1.15, key: 'settings.ui_size_large' },
    { value: 1.3, key: 'settings.ui_size_xlarge' }
] as const;

// Red, green and blue of a #rrggbb or #rgb colour; null when the text is neither.
export function parseAccent(accent: string): [number, number, number] | null {
    let hex = accent.replace(/^#/, '');
    if (/^[0-9a-f]{3}$/i.test(hex)) hex = [...hex].map((digit) => digit + digit).join('');
    if (!/^[0-9a-f]{6}$/i.test(hex)) return null;
    return [0, 2, 4].map((at) => parseInt(hex.slice(at, at + 2), 16)) as [number, number, number];
}

// Text on an accent fill: dark on bright accents, white otherwise.
export function accentContrast([r, g, b]: [number, number, number]): '#111' | '#fff' {
    const luma = (0.299 * r + 0.587 * g + 0.114 * b) / 255;
    return luma > 0.62 ? '#111' : '#fff';
}

export function applyTheme(theme: string, accent: string) {
    const root = document.documentElement;
    if (theme === 'default') root.removeAttribute('data-theme');
    else root.setAttribute('data-theme', theme);

    root.style.setProperty('--accent', accent);
    // A colour the page cannot read keeps the last good tint and contrast.
    const rgb = parseAccent(accent);
    if (rgb) {
        root.style.setProperty('--accent-rgb', rgb.join(', '));
        root.style.setProperty('--accent-contrast', accentContrast(rgb));
    }
}

export function applyUiScale(scale: number | null | undefined) {
    const value = scale && Number.isFinite(scale) ? String(scale) : '1';
    document.documentElement.style.setProperty('--ui-scale', value);
}

export function applyReduceMotion(reduce: boolean) {
    const root = document.documentElement;
    if (reduce) root.setAttribute('data-reduce-motion', '');
    else root.removeAttribute('data-reduce-motion');
}

// macOS-only branches of the page stay off on Linux; the check is kept for them.
export function isMac(): boolean {
    if (typeof navigator === 'undefined') return false;
    const platform = (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData?.platform;
    return /mac/i.test(platform || navigator.platform || navigator.userAgent);
}
