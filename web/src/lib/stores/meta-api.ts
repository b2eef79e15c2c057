// The metadata commands as functions, each sending the MetaConfig built from the current
// settings. Only the metadata stores call these.
import { invoke } from '$lib/bridge';
import type { GenreItem, ItemMeta, MetaConfig, MetaError, MetaKind } from '$lib/commands/meta';
import type { Settings } from '$lib/settings/defaults';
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

export const metaApi = {
    items: (kind: MetaKind, ids: number[]): Promise<ItemMeta[]> => invoke('meta_items', { config: metaConfig(), kind, ids }),
    enrich: (kind: MetaKind, ids: number[], visible: boolean, replace = false): Promise<number> =>
        invoke('meta_enrich', { config: metaConfig(), kind, ids, visible, replace }),
    genres: (kind: MetaKind): Promise<GenreItem[]> => invoke('meta_genres', { config: metaConfig(), kind })
};
