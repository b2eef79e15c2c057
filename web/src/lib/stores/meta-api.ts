// The metadata commands as functions, each sending the MetaConfig built from the current
// settings. Only the metadata stores call these.
import { errorText, invoke } from '$lib/bridge';
import type { GenreItem, ItemMeta, MetaConfig, MetaError, MetaKind } from '$lib/commands/meta';
import type { MetaSearchResult, RelatedTitle } from '$lib/commands/meta';
import type { Settings } from '$lib/settings/defaults';
import { app } from './app.svelte';
import { settings } from './settings.svelte';

// The service the settings select, the user's own key only when they chose to use one, and
// the page's language.
export function metaConfig(current: Settings = settings.current): MetaConfig {
    const key = String(current.tmdbKey ?? '').trim();
    const ownKey = current.metaSource === 'tmdb' && current.tmdbKeyMode === 'own' && key !== '';
    return {
        tmdb: current.metaSource === 'tmdb',
        cinemeta: current.metaSource === 'cinemeta',
        tmdbKey: ownKey ? key : null,
        language: current.language
    };
}

export function metaEnabled(current: Settings = settings.current): boolean {
    return current.metaSource !== 'off';
}

// True for the core's metadata rejection {code, message}.
export function isMetaError(value: unknown): value is MetaError {
    return value !== null && typeof value === 'object' && 'code' in value && 'message' in value;
}

// A failure that no TMDB request can get past until the user gives another key: TMDB refused
// every key ("tmdb_auth"), or the built-in key was chosen and this copy has none ("tmdb_no_key").
export function isKeyFailure(value: unknown): value is MetaError {
    return isMetaError(value) && (value.code === 'tmdb_auth' || value.code === 'tmdb_no_key');
}

// The text a failure shows: a metadata error's message, else the rejection as text.
export function metaErrorText(value: unknown): string {
    return isMetaError(value) ? String(value.message) : errorText(value);
}

const hiddenOf = (kind: MetaKind) => app.hiddenGroups(kind === 'movie' ? 'vod' : 'series');

export const metaApi = {
    items: (kind: MetaKind, ids: number[]): Promise<ItemMeta[]> => invoke('meta_items', { config: metaConfig(), kind, ids }),
    enrich: (kind: MetaKind, ids: number[], visible: boolean, replace = false): Promise<number> =>
        invoke('meta_enrich', { config: metaConfig(), kind, ids, visible, replace }),
    genres: (kind: MetaKind): Promise<GenreItem[]> => invoke('meta_genres', { config: metaConfig(), kind }),
    details: (kind: MetaKind, id: number, providerTmdb: string | null = null) =>
        invoke('meta_details', { config: metaConfig(), kind, id, providerTmdb }),
    episodes: (id: number, season: number) => invoke('meta_episodes', { config: metaConfig(), id, season }),
    // The titles of `related` that the active playlist holds, without `exclude`.
    library: async (kind: MetaKind, related: RelatedTitle[], exclude: number | null = null) => {
        const playlistId = app.activeId;
        if (playlistId === null) return [];
        const language = settings.current.language;
        return invoke('meta_library', { kind, playlistId, related, exclude, hidden: hiddenOf(kind), language });
    },
    search: (kind: MetaKind, query: string) => invoke('meta_search', { config: metaConfig(), kind, query }),
    setMatch: (kind: MetaKind, id: number, candidate: Pick<MetaSearchResult, 'tmdb' | 'imdb'>) =>
        invoke('meta_set_match', { kind, id, tmdb: candidate.tmdb, imdb: candidate.imdb }),
    resetMatch: (kind: MetaKind, id: number) => invoke('meta_reset_match', { kind, id }),
    turnOff: (kind: MetaKind, id: number) => invoke('meta_turn_off', { kind, id }),
    testTmdb: (key: string | null) => invoke('meta_test_tmdb', { key }),
    clearCache: () => invoke('meta_clear_cache'),
    cacheInfo: () => invoke('meta_cache_info')
};
