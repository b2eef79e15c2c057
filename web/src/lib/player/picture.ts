// How the main player's picture is shaped and coloured: the aspect modes and the properties
// each sets, the theme colour in the form libmpv takes, and the screenshot's file name.

export type AspectMode = 'default' | '16:9' | '4:3' | '21:9' | 'fill' | 'zoom';

export interface AspectProps {
    'video-aspect-override': string;
    'video-zoom': string;
    keepaspect: boolean;
}

// In cycling order. 21:9 films are cut at 2.35:1, so that is the ratio asked for.
export const ASPECTS: readonly { mode: AspectMode; props: AspectProps }[] = [
    { mode: 'default', props: { 'video-aspect-override': '-1', 'video-zoom': '0', keepaspect: true } },
    { mode: '16:9', props: { 'video-aspect-override': '16:9', 'video-zoom': '0', keepaspect: true } },
    { mode: '4:3', props: { 'video-aspect-override': '4:3', 'video-zoom': '0', keepaspect: true } },
    { mode: '21:9', props: { 'video-aspect-override': '2.35:1', 'video-zoom': '0', keepaspect: true } },
    { mode: 'fill', props: { 'video-aspect-override': '-1', 'video-zoom': '0', keepaspect: false } },
    { mode: 'zoom', props: { 'video-aspect-override': '-1', 'video-zoom': '0.25', keepaspect: true } }
];

export function nextAspect(mode: AspectMode): AspectMode {
    const index = ASPECTS.findIndex((aspect) => aspect.mode === mode);
    return ASPECTS[(index + 1) % ASPECTS.length].mode;
}

// A CSS colour as "#rrggbb" for libmpv, or null for forms it cannot be given in.
export function mpvHex(css: string): string | null {
    const text = css.trim();
    const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(text);
    if (short) return `#${short[1]}${short[1]}${short[2]}${short[2]}${short[3]}${short[3]}`;
    if (/^#[0-9a-f]{6}$/i.test(text)) return text;
    const rgb = /^rgba?\(\s*(\d+)\s*[,\s]\s*(\d+)\s*[,\s]\s*(\d+)\s*([,/].*)?\)$/i.exec(text);
    if (!rgb) return null;
    const hex = (value: string) => Math.min(255, Number(value)).toString(16).padStart(2, '0');
    return `#${hex(rgb[1])}${hex(rgb[2])}${hex(rgb[3])}`;
}

// "Vexa Player - {title} {time}.png": characters that file systems refuse become one space.
export function screenshotName(title: string, now: Date): string {
    const clean = title.replace(/[\\/:*?"<>|]+/g, ' ').trim().slice(0, 80) || 'Vexa Player';
    const time = now.toISOString().replace(/[:.]/g, '-').slice(0, 19);
    return `Vexa Player - ${clean} ${time}.png`;
}
