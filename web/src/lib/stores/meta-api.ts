// The metadata commands the details pages, the match dialog and the metadata settings call,
// as functions. Each call that takes one carries the configuration built from the settings
// at the time of the call.
import { invoke } from '$lib/bridge';
import type { MetaKind, MetaRelated, MetaSearchResult } from '$lib/commands/meta';
import { buildMetaConfig } from '$lib/meta/title-rules';
import { app } from './app.svelte';
import { settings } from './settings.svelte';

export function metaConfig() {
    return buildMetaConfig(settings.current);
}

const hiddenOf = (kind: MetaKind) => app.hiddenGroups(kind === 'movie' ? 'vod' : 'series');

export const metaApi = {
    details: (kind: MetaKind, id: number, providerTmdb: string | null = null) =>
        invoke('meta_details', { config: metaConfig(), kind, id, providerTmdb }),
    episodes: (id: number, season: number) => invoke('meta_episodes', { config: metaConfig(), id, season }),
    library: async (kind: MetaKind, related: MetaRelated[], exclude: number | null = null) => {
        const playlistId = app.activeId;
        if (playlistId === null) return [];
        return invoke('meta_library', {
            kind,
            playlistId,
            related,
            exclude,
            hidden: hiddenOf(kind),
            language: settings.current.language
        });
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

export type MetaApi = typeof metaApi;
