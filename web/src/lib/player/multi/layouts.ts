// Multi-view layouts and what is remembered of the screens between visits.
import { LOCAL_KEYS, readJson, writeJson } from '$lib/settings/local-storage';
import type { PlayerChannel } from '../items';

export interface Layout {
    id: string;
    tiles: number;
    labelKey: string;
    columns: string;
    rows: string;
    areas: string;
    large: boolean;
}

export const LAYOUTS: readonly Layout[] = [
    { id: '2', tiles: 2, labelKey: 'multi.l_2', columns: '1fr 1fr', rows: '1fr', areas: 'a b', large: false },
    { id: '1+2', tiles: 3, labelKey: 'multi.l_1_2', columns: '2fr 1fr', rows: '1fr 1fr', areas: 'a b / a c', large: true },
    { id: '4', tiles: 4, labelKey: 'multi.l_4', columns: '1fr 1fr', rows: '1fr 1fr', areas: 'a b / c d', large: false },
    { id: '1+3', tiles: 4, labelKey: 'multi.l_1_3', columns: '3fr 1fr', rows: '1fr 1fr 1fr', areas: 'a b / a c / a d', large: true },
    { id: '6', tiles: 6, labelKey: 'multi.l_6', columns: '1fr 1fr 1fr', rows: '1fr 1fr', areas: 'a b c / d e f', large: false },
    { id: '1+5', tiles: 6, labelKey: 'multi.l_1_5', columns: '1fr 1fr 1fr', rows: '1fr 1fr 1fr', areas: 'a a b / a a c / d e f', large: true }
];

export const DEFAULT_LAYOUT = '4';
export const SLOTS = 6;
export const TILE_NAMES = ['a', 'b', 'c', 'd', 'e', 'f'];

export function layoutById(id: string): Layout {
    return LAYOUTS.find((layout) => layout.id === id) ?? LAYOUTS.find((layout) => layout.id === DEFAULT_LAYOUT)!;
}

// "a b / a c" as CSS grid-template-areas.
export function gridAreas(areas: string): string {
    return areas
        .split('/')
        .map((row) => `"${row.trim()}"`)
        .join(' ');
}

export interface StoredMulti {
    layout: string;
    channels: (PlayerChannel | null)[];
}

export function readMulti(): StoredMulti | null {
    const value = readJson(LOCAL_KEYS.multiPref) as { layout?: unknown; channels?: unknown } | undefined;
    if (!value || typeof value !== 'object') return null;
    const layout = typeof value.layout === 'string' ? layoutById(value.layout).id : DEFAULT_LAYOUT;
    const list = Array.isArray(value.channels) ? value.channels : [];
    const channels = Array.from({ length: SLOTS }, (_, index) => {
        const channel = list[index] as PlayerChannel | null | undefined;
        return channel && typeof channel.id === 'number' && typeof channel.streamUrl === 'string' ? channel : null;
    });
    return { layout, channels };
}

export function writeMulti(state: StoredMulti) {
    writeJson(LOCAL_KEYS.multiPref, state);
}

export function readMultiAudio(): { volume: number; mute: boolean } {
    const value = readJson(LOCAL_KEYS.multiAudio) as { volume?: unknown; mute?: unknown } | undefined;
    const volume = typeof value?.volume === 'number' && Number.isFinite(value.volume) ? value.volume : 100;
    return { volume: Math.max(0, Math.min(150, volume)), mute: value?.mute === true };
}

export function writeMultiAudio(audio: { volume: number; mute: boolean }) {
    writeJson(LOCAL_KEYS.multiAudio, audio);
}
