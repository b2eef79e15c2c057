// The stored metadata of the movies and series the page shows. `show` reads what the core has
// already stored and asks it to look up the missing and stale items in the background; those
// arrive one by one through "meta://items" and are merged here. A change of service or
// language empties the store on its next use. Failures are not shown: the page simply has no
// poster or rating for the item yet.
import { listen } from '$lib/bridge';
import type { GenreItem, ItemMeta, MetaKind } from '$lib/commands/meta';
import { settings } from './settings.svelte';
import { metaApi, metaEnabled } from './meta-api';

function keyOf(kind: MetaKind | null, id: number): string {
    return `${kind}:${id}`;
}

class MetaStore {
    // Replaced on every change, so that views reading it re-render.
    map = $state.raw<Record<string, ItemMeta>>({});
    #genreCache = $state.raw<Record<string, GenreItem[]>>({});
    #started = false;
    #source = '';

    start() {
        if (this.#started) return;
        this.#started = true;
        void listen('meta://items', (payload) => {
            const items = payload?.items ?? [];
            if (items.length === 0) return;
            const next = { ...this.map };
            for (const item of items) next[keyOf(item.kind, item.id)] = item;
            this.map = next;
        });
    }

    checkSource() {
        const current = settings.current;
        const source = `${current.metaSource}:${current.language}`;
        if (source === this.#source) return;
        this.#source = source;
        this.map = {};
        this.#genreCache = {};
    }

    get(kind: MetaKind, id: number): ItemMeta | undefined {
        return this.map[keyOf(kind, id)];
    }

    async show(kind: MetaKind, ids: number[], options: { visible?: boolean; replace?: boolean } = {}) {
        if (!metaEnabled() || ids.length === 0) return;
        this.start();
        this.checkSource();
        const missing = ids.filter((id) => !(keyOf(kind, id) in this.map));
        if (missing.length > 0) {
            try {
                const stored = await metaApi.items(kind, missing);
                if (stored.length > 0) {
                    const next = { ...this.map };
                    for (const item of stored) next[keyOf(kind, item.id)] = item;
                    this.map = next;
                }
            } catch {
                // Nothing stored yet is shown as nothing; the lookup below still runs.
            }
        }
        try {
            await metaApi.enrich(kind, ids, !!options.visible, options.replace ?? false);
        } catch {
            // The items are asked for again the next time they are shown.
        }
    }

    async genres(kind: MetaKind): Promise<GenreItem[]> {
        this.checkSource();
        const key = kind + settings.current.metaSource;
        const cached = this.#genreCache[key];
        if (cached) return cached;
        try {
            const list = await metaApi.genres(kind);
            this.#genreCache = { ...this.#genreCache, [key]: list };
            return list;
        } catch {
            // Not kept: the next call asks again.
            return [];
        }
    }

    genreNames(kind: MetaKind, entries: string[]): string[] {
        const list = this.#genreCache[kind + settings.current.metaSource];
        if (!list) return settings.current.metaSource === 'cinemeta' ? entries : [];
        const names: string[] = [];
        for (const entry of entries) {
            const name = list.find((genre) => genre.id === entry)?.name;
            if (name) names.push(name);
        }
        return names;
    }
}

export const metaStore = new MetaStore();
