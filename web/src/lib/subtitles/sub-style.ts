// How subtitles look: the style record's presets and fonts, the libmpv properties that
// apply it, and the preview line of the style editor, drawn as the player would draw it.
import { DEFAULT_SUB_STYLE, type SubStyle } from '$lib/settings/defaults';
import type { Json } from '$lib/commands/json';

export type PresetId = 'default' | 'yellow' | 'box' | 'large' | 'soft';

// Each preset is the defaults with these changes.
export const PRESETS: readonly { id: PresetId; changes: Partial<SubStyle> }[] = [
    { id: 'default', changes: {} },
    { id: 'yellow', changes: { color: '#ffe14d' } },
    { id: 'box', changes: { background: 'box', outline: 0, shadow: 0 } },
    { id: 'large', changes: { size: 140, bold: true } },
    { id: 'soft', changes: { outline: 1.5, shadow: 2.5 } }
];

// The empty name is the player's default font.
export const FONTS: readonly string[] = [
    '',
    'Segoe UI',
    'Arial',
    'Verdana',
    'Tahoma',
    'Trebuchet MS',
    'Calibri',
    'Georgia',
    'Times New Roman',
    'Courier New'
];

// The editor's slider ranges.
export const RANGES = {
    size: { min: 50, max: 250, step: 5 },
    outline: { min: 0, max: 6, step: 0.5 },
    shadow: { min: 0, max: 4, step: 0.5 },
    backgroundOpacity: { min: 10, max: 100, step: 5 },
    raise: { min: 0, max: 40, step: 1 }
} as const;

export function presetStyle(id: PresetId): SubStyle {
    const preset = PRESETS.find((candidate) => candidate.id === id);
    return { ...DEFAULT_SUB_STYLE, ...(preset?.changes ?? {}) };
}

// A chip is lit only when the style is exactly its preset.
export function isPresetActive(id: PresetId, style: SubStyle): boolean {
    const preset = presetStyle(id);
    return (Object.keys(preset) as (keyof SubStyle)[]).every((key) => preset[key] === style[key]);
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const number = (value: unknown, fallback: number) =>
    typeof value === 'number' && Number.isFinite(value) ? value : fallback;

function sixDigits(color: unknown): string {
    return typeof color === 'string' && /^#[0-9a-f]{6}$/i.test(color) ? color.slice(1) : '000000';
}

// libmpv's "#AARRGGBB": the opacity in percent (limited to 0–100) as a lower-case alpha
// before the colour; anything but "#" and six hexadecimal digits counts as black.
export function mpvColor(color: unknown, opacity: number): string {
    const alpha = Math.round(clamp(number(opacity, 100), 0, 100) * 2.55);
    return `#${alpha.toString(16).padStart(2, '0')}${sixDigits(color)}`;
}

// What the style is applied to: which properties the running libmpv has, and how much of the
// picture the player's bars cover.
export interface SubStyleTarget {
    // Whether libmpv has a property; without an answer every one counts as present.
    has?: (name: string) => boolean;
    // Percent of the picture's height that the bars cover while they show; 0 while hidden.
    lift?: number;
}

// libmpv before 0.37 has no sub-border-style: it draws a box behind the text whenever the
// background colour is not transparent, reaching as far around the text as the shadow offset.
const OLD_BOX_PADDING = 3;

// "sub-pos" of a style: its raise, or higher while the bars cover more than that.
export function subPosition(style: SubStyle, lift = 0): number {
    return Math.round(100 - Math.max(clamp(number(style.raise, 0), 0, 40), clamp(number(lift, 0), 0, 60)));
}

// The subtitle properties of a style, in the order they are set; those the running libmpv
// lacks are left out, and the box is given by that version's own means.
export function subStyleProperties(style: SubStyle, target: SubStyleTarget = {}): [string, Json][] {
    const has = target.has ?? (() => true);
    const box = style.background === 'box';
    const boxStyle = has('sub-border-style');
    const properties: [string, Json][] = [
        ['sub-font', style.font || 'sans-serif'],
        ['sub-scale', clamp(number(style.size, 100) / 100, 0.3, 3)],
        ['sub-bold', !!style.bold],
        ['sub-italic', !!style.italic],
        ['sub-color', mpvColor(style.color, 100)],
        ['sub-border-style', box ? 'background-box' : 'outline-and-shadow'],
        ['sub-border-size', box ? 0 : number(style.outline, 0)],
        ['sub-border-color', mpvColor(style.outlineColor, 100)],
        ['sub-shadow-offset', box ? (boxStyle ? 0 : OLD_BOX_PADDING) : number(style.shadow, 0)],
        ['sub-shadow-color', mpvColor('#000000', 60)],
        ['sub-back-color', box ? mpvColor(style.backgroundColor, style.backgroundOpacity) : mpvColor('#000000', 0)],
        ['sub-pos', subPosition(style, target.lift)],
        ['sub-ass-override', style.overrideStyled ? 'force' : 'scale'],
        ['sub-codepage', 'auto']
    ];
    return properties.filter(([name]) => has(name));
}

// The CSS colour of "#rrggbb" at an opacity in percent.
function cssColor(color: unknown, opacity: number): string {
    const hex = sixDigits(color);
    const channel = (at: number) => parseInt(hex.slice(at, at + 2), 16);
    return `rgba(${channel(0)}, ${channel(2)}, ${channel(4)}, ${clamp(opacity, 0, 100) / 100})`;
}

const BASE_PX = 26;

// The preview line's look for a 26 px base size, as CSS properties.
export function previewStyle(style: SubStyle): Record<string, string> {
    const box = style.background === 'box';
    const family = [style.font ? `"${style.font}"` : '', '"Segoe UI"', 'sans-serif'].filter(Boolean).join(', ');
    const shadows: string[] = [];
    if (!box) {
        const r = (number(style.outline, 0) * BASE_PX) / 38;
        if (r > 0) {
            const outline = cssColor(style.outlineColor, 100);
            for (const [x, y] of [[-r, -r], [-r, 0], [-r, r], [0, -r], [0, r], [r, -r], [r, 0], [r, r]])
                shadows.push(`${x}px ${y}px 0 ${outline}`);
        }
        const i = (number(style.shadow, 0) * BASE_PX) / 38;
        if (i > 0) shadows.push(`${i}px ${i}px ${i}px rgba(0, 0, 0, 0.6)`);
    }
    return {
        'font-family': family,
        'font-size': `${(BASE_PX * number(style.size, 100)) / 100}px`,
        'font-weight': style.bold ? '700' : '500',
        'font-style': style.italic ? 'italic' : 'normal',
        color: cssColor(style.color, 100),
        'text-shadow': shadows.length ? shadows.join(', ') : 'none',
        background: box ? cssColor(style.backgroundColor, number(style.backgroundOpacity, 75)) : 'transparent',
        padding: box ? '0.1em 0.35em' : '0',
        bottom: `${6 + number(style.raise, 0)}%`
    };
}
