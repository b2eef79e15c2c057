// What the Home screen shows and in which order, from its loaded data and the `homeRows`
// switches; and the pieces of its cards that are plain text rules.
import type { HomeRows } from '$lib/settings/defaults';
import type { HomeRow } from '$lib/commands/meta';

// How many categories of a kind get a row of their own.
export const CATEGORY_ROWS = 6;

// The catalogue rows shown right under continue watching ("top") and the rest, which come
// after the channels. Trending rows take the top place; without them the popular ones.
export function splitRows(rows: HomeRow[]): { top: HomeRow[]; other: HomeRow[] } {
    const prefix = rows.some((row) => row.key.startsWith('trending')) ? 'trending' : 'popular';
    return {
        top: rows.filter((row) => row.key.startsWith(prefix)),
        other: rows.filter((row) => !row.key.startsWith(prefix))
    };
}

// The categories that get a row: the visible ones, in the user's order (those it does not
// name after it, as answered), the first few.
export function pickCategories(names: string[], hidden: string[], order: string[], max = CATEGORY_ROWS): string[] {
    const hiddenSet = new Set(hidden);
    const rank = new Map(order.map((name, index) => [name, index]));
    const visible = names.filter((name) => !hiddenSet.has(name));
    const ordered = visible
        .map((name, index) => ({ name, index, rank: rank.get(name) ?? Infinity }))
        .sort((a, b) => a.rank - b.rank || a.index - b.index);
    return ordered.slice(0, max).map((entry) => entry.name);
}

export type EmptyState = 'none' | 'no-playlist' | 'all-off' | 'syncing' | 'no-titles' | 'empty';

// What the screen holds that its switches let it show.
export interface HomeContent {
    hasPlaylist: boolean;
    loaded: boolean;
    syncing: boolean;
    continueCount: number;
    recentCount: number;
    favoriteCount: number;
    categoryRowCount: number;
    discoveryRowCount: number;
    // Whether the playlist holds films or series (null when not known).
    hasTitles: boolean | null;
}

export function allOff(rows: HomeRows): boolean {
    return !Object.values(rows).some(Boolean);
}

// The empty state to show instead of the sections, or 'none'.
export function emptyState(rows: HomeRows, content: HomeContent): EmptyState {
    if (!content.hasPlaylist) return 'no-playlist';
    if (allOff(rows)) return 'all-off';
    if (!content.loaded) return 'none';
    const shows =
        (rows.continueWatching && content.continueCount > 0) ||
        (rows.recentChannels && content.recentCount > 0) ||
        (rows.favoriteChannels && content.favoriteCount > 0) ||
        (rows.categories && content.categoryRowCount > 0) ||
        (rows.discover && content.discoveryRowCount > 0);
    if (shows) return 'none';
    if (content.syncing) return 'syncing';
    // A playlist of live channels alone (the usual M3U) has nothing else for Home to show.
    return content.hasTitles === false ? 'no-titles' : 'empty';
}

const VERSION_TAG = /^\s*[[(|]?\s*([A-Z]{2,4})\s*[\])|:]/;

// The language or version tag a provider puts before a title ("EN: Title", "[DE] Title").
export function versionTagOf(name: string): string | null {
    return VERSION_TAG.exec(name)?.[1] ?? null;
}

// The next shown item of the hero after one period: it moves on only with two or more items,
// while nobody is looking at it closely and it can be seen.
export interface HeroWatch {
    count: number;
    pointerOver: boolean;
    focusInside: boolean;
    onScreen: boolean;
    pageVisible: boolean;
}

export const HERO_PERIOD_MS = 9000;

export function heroNext(current: number, watch: HeroWatch): number {
    const held = watch.count < 2 || watch.pointerOver || watch.focusInside || !watch.onScreen || !watch.pageVisible;
    if (held) return current;
    return (current + 1) % watch.count;
}
