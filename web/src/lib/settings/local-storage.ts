// Values the page keeps in the webview's local storage. A value that is absent, fails to
// parse or fails its check counts as absent; a failing read or write is ignored, so a full
// or blocked storage never breaks a screen.

export const LOCAL_KEYS = {
    livePref: 'vexa.pref.live',
    guideGroup: 'vexa.pref.guide.group',
    moviesPref: 'vexa.pref.movies',
    seriesPref: 'vexa.pref.series',
    multiPref: 'vexa.pref.multi',
    multiAudio: 'vexa.pref.multi.audio',
    audio: 'vexa.audio',
    trackChoices: 'vexa.trackChoices',
    pipRect: 'vexa.pipRect',
    miniCorner: 'vexa.miniCorner',
    settingsSection: 'settings.section'
} as const;

export type LocalKey = (typeof LOCAL_KEYS)[keyof typeof LOCAL_KEYS];

// Plain-text values (not JSON).
export function readText(key: LocalKey): string | null {
    try {
        return localStorage.getItem(key);
    } catch {
        return null;
    }
}

export function writeText(key: LocalKey, value: string) {
    try {
        localStorage.setItem(key, value);
    } catch {
        // Storage full or blocked: the value is simply not remembered.
    }
}

export function readJson(key: LocalKey): unknown {
    const text = readText(key);
    if (text === null) return undefined;
    try {
        return JSON.parse(text);
    } catch {
        return undefined;
    }
}

export function writeJson(key: LocalKey, value: unknown) {
    writeText(key, JSON.stringify(value));
}

const isObject = (value: unknown): value is Record<string, unknown> =>
    typeof value === 'object' && value !== null && !Array.isArray(value);

const MAX_VOLUME = 150;

export interface AudioPref {
    volume: number;
    mute: boolean;
}

// The main player's volume and mute; only a numeric volume counts.
export function readAudio(): AudioPref | null {
    const value = readJson(LOCAL_KEYS.audio);
    if (!isObject(value) || typeof value.volume !== 'number' || !Number.isFinite(value.volume)) return null;
    return { volume: Math.min(MAX_VOLUME, Math.max(0, value.volume)), mute: value.mute === true };
}

export type MiniCorner = 'br' | 'bl' | 'tr' | 'tl';

// The corner the user dragged the mini player to, or null when none is stored (the page's
// direction then chooses).
export function readMiniCorner(): MiniCorner | null {
    const value = readText(LOCAL_KEYS.miniCorner);
    return value === 'br' || value === 'bl' || value === 'tr' || value === 'tl' ? value : null;
}

export interface PipRect {
    x: number;
    y: number;
    w: number;
}

export function readPipRect(): PipRect | null {
    const value = readJson(LOCAL_KEYS.pipRect);
    if (!isObject(value)) return null;
    const { x, y, w } = value;
    return typeof x === 'number' && typeof y === 'number' && typeof w === 'number' ? { x, y, w } : null;
}

export interface TrackChoice {
    audio?: { lang: string; title: string };
    sub?: { lang: string; title: string; external: boolean } | 'off';
}

const MAX_TRACK_CHOICES = 400;

export function readTrackChoices(): Record<string, TrackChoice> {
    const value = readJson(LOCAL_KEYS.trackChoices);
    return isObject(value) ? (value as Record<string, TrackChoice>) : {};
}

// Saves one member of an item's choice. Keys keep the order of their first save, and the
// oldest leave first once there are more than 400, even if they were changed since.
export function saveTrackChoice<K extends keyof TrackChoice>(
    choiceKey: string | null | undefined,
    member: K,
    value: TrackChoice[K]
) {
    if (!choiceKey) return;
    const choices = readTrackChoices();
    choices[choiceKey] = { ...choices[choiceKey], [member]: value };
    const keys = Object.keys(choices);
    for (const key of keys.slice(0, Math.max(0, keys.length - MAX_TRACK_CHOICES))) delete choices[key];
    writeJson(LOCAL_KEYS.trackChoices, choices);
}
