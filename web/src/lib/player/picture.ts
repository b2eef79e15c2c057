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

// The longest file name the usual Linux file systems take, in bytes, less the room the core
// keeps for " (1000)" when two pictures share a name.
const MAX_NAME_BYTES = 255 - 7;
const TITLE_CHARS = 80;
// Characters that file systems refuse, and control characters: a stream's title may carry
// line breaks.
const REFUSED_CHARS = /[\\/:*?"<>|\u0000-\u001f\u007f-\u009f]+/g;

// "Vexa Player - {title} {time}.png": each run of refused characters becomes one space.
// The title is cut to whole characters (never half of a surrogate pair), and further where
// its UTF-8 form would make the name too long for the file system.
export function screenshotName(title: string, now: Date): string {
    const time = now.toISOString().replace(/[:.]/g, '-').slice(0, 19);
    const encoder = new TextEncoder();
    let room = MAX_NAME_BYTES - encoder.encode(`Vexa Player -  ${time}.png`).length;
    let clean = '';
    for (const char of Array.from(title.replace(REFUSED_CHARS, ' ').trim()).slice(0, TITLE_CHARS)) {
        room -= encoder.encode(char).length;
        if (room < 0) break;
        clean += char;
    }
    return `Vexa Player - ${clean || 'Vexa Player'} ${time}.png`;
}
