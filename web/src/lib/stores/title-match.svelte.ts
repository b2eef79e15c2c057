// The match dialog's search and its three actions (store a candidate, turn the information
// off, match automatically again), and the metadata settings' key test and saved-info
// figures. One dialog action runs at a time; searches run beside it.
import { invoke } from '$lib/bridge';
import { coreText } from '$lib/i18n/core-texts';
import type { MetaCacheInfo, MetaKind, MetaSearchResult } from '$lib/commands/meta';
import { formatNumber } from '$lib/i18n/format';
import { translate, translateCount } from '$lib/i18n/i18n.svelte';
import { matchQuery } from '$lib/meta/title-rules';
import { isMetaError, metaApi, metaErrorText } from './meta-api';
import { settings } from './settings.svelte';
import { showError, toasts } from './toasts.svelte';

const ERROR_TOAST_MS = 6000;

export type MatchAction = { kind: 'set'; candidate: MetaSearchResult } | { kind: 'off' } | { kind: 'auto' };

export class MatchSearch {
    text = $state('');
    results = $state.raw<MetaSearchResult[]>([]);
    searching = $state(false);
    error = $state<string | null>(null);
    searched = $state(false);
    busy = $state(false);

    constructor(
        readonly kind: MetaKind,
        readonly id: number,
        query: string,
        private readonly onchanged: () => void,
        private readonly onclose: () => void
    ) {
        this.text = matchQuery(query);
    }

    async search() {
        const text = this.text;
        if (!text.trim()) return;
        this.searching = true;
        this.error = null;
        try {
            this.results = await metaApi.search(this.kind, text);
        } catch (error) {
            this.results = [];
            this.error = metaErrorText(error);
        } finally {
            this.searching = false;
            this.searched = true;
        }
    }

    async act(action: MatchAction) {
        if (this.busy) return;
        this.busy = true;
        try {
            if (action.kind === 'set') await metaApi.setMatch(this.kind, this.id, action.candidate);
            else if (action.kind === 'off') await metaApi.turnOff(this.kind, this.id);
            else await metaApi.resetMatch(this.kind, this.id);
        } catch (error) {
            toasts.show(coreText(metaErrorText(error)), 'error', ERROR_TOAST_MS);
            return;
        } finally {
            this.busy = false;
        }
        this.onchanged();
        this.onclose();
    }
}

// How a candidate is told apart from the others in the list.
export function candidateKey(candidate: MetaSearchResult): string {
    return `${candidate.tmdb ?? candidate.imdb ?? candidate.title}:${candidate.source}`;
}

// The candidates with a key each that no other one has: a service may list one title twice
// (or two without ids under one title), and the list must still draw every entry.
export function keyedCandidates(candidates: MetaSearchResult[]): { key: string; candidate: MetaSearchResult }[] {
    const used = new Set<string>();
    return candidates.map((candidate) => {
        const base = candidateKey(candidate);
        let key = base;
        for (let n = 2; used.has(key); n++) key = `${base}#${n}`;
        used.add(key);
        return { key, candidate };
    });
}

// TMDB's page where an account holder finds their API key.
export const TMDB_KEY_PAGE = 'https://www.themoviedb.org/settings/api';

// What the key field shows while a key of the user's is saved.
export const SAVED_KEY_MARK = '\u2022'.repeat(12);

export type KeyStatus = null | 'ok' | (string & {});

export class MetaSettingsState {
    status = $state<KeyStatus>(null);
    testing = $state(false);
    cache = $state.raw<MetaCacheInfo | null>(null);
    // A key typed in this visit, before the settings hold it sealed; tested as it stands.
    #typedKey: string | null = null;

    async chooseSource(source: 'off' | 'tmdb' | 'cinemeta') {
        this.status = null;
        const saving = settings.updateSettings({ metaSource: source });
        if (source === 'tmdb') await this.test();
        await saving;
    }

    async chooseMode(mode: 'builtin' | 'own') {
        const saving = settings.updateSettings({ tmdbKeyMode: mode });
        if (mode === 'builtin') await this.test();
        else this.status = null;
        await saving;
    }

    // A key the user committed: stored trimmed, then tested. The field shows a saved key only
    // as SAVED_KEY_MARK (it is kept sealed): committing the mark, or the mark partly edited,
    // keeps the key; an emptied field removes it, and the built-in key is tested in its place.
    async commitKey(value: string) {
        const key = value.trim();
        if (key.includes(SAVED_KEY_MARK[0])) return;
        if (!key && !(settings.current.tmdbKey ?? '').trim()) return;
        this.#typedKey = key || null;
        const saving = settings.updateSettings({ tmdbKey: key });
        await this.test();
        await saving;
    }

    async test() {
        const current = settings.current;
        const own = current.tmdbKeyMode === 'own';
        const stored = (current.tmdbKey ?? '').trim();
        const key = own && stored ? (this.#typedKey ?? stored) : null;
        this.testing = true;
        try {
            await metaApi.testTmdb(key);
            this.status = 'ok';
        } catch (error) {
            this.status = isMetaError(error) ? error.code : 'network';
        } finally {
            this.testing = false;
        }
    }

    openKeyPage() {
        invoke('open_external', { url: TMDB_KEY_PAGE }).catch(showError);
    }

    async loadCache() {
        try {
            this.cache = await metaApi.cacheInfo();
        } catch {
            // The line keeps showing that the figures are not known.
        }
    }

    async clear() {
        let count: number;
        try {
            count = await metaApi.clearCache();
        } catch (error) {
            toasts.show(coreText(metaErrorText(error)), 'error', ERROR_TOAST_MS);
            return;
        }
        toasts.show(translateCount('meta.cleared', count, { n: formatNumber(count) }), 'success');
        await this.loadCache();
    }
}

// "12 saved pages (1.5 MB) · 3 matched titles" figures, or null while unknown.
export function cacheFigures(info: MetaCacheInfo | null): { n: number; size: string; m: number } | null {
    if (!info) return null;
    return { n: info.entries, size: formatNumber(info.bytes / 1_048_576, { digits: 1 }), m: info.matches };
}
