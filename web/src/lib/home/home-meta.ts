// The metadata settings as the metadata commands take them, read from the page's settings.
import type { MetaConfig, MetaError } from '$lib/commands/meta';
import type { Settings } from '$lib/settings/defaults';

export function metaConfigOf(settings: Settings): MetaConfig {
    const key = String(settings.tmdbKey ?? '').trim();
    const ownKey = settings.metaSource === 'tmdb' && settings.tmdbKeyMode === 'own' && key !== '';
    return {
        tmdb: settings.metaSource === 'tmdb',
        cinemeta: settings.metaSource === 'cinemeta',
        tmdbKey: ownKey ? key : null,
        language: settings.language
    };
}

export function metaEnabledIn(settings: Settings): boolean {
    return settings.metaSource !== 'off';
}

export function isMetaError(value: unknown): value is MetaError {
    return typeof value === 'object' && value !== null && 'code' in value && 'message' in value;
}
