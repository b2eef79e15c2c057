import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn()
}));

import { invoke, listen } from '$lib/bridge';
import type { ItemMeta, MetaKind } from '$lib/commands/meta';
import { DEFAULT_SETTINGS, type Settings } from '$lib/settings/defaults';
import { isMetaError, metaConfig } from './meta-api';
import { metaStore } from './meta.svelte';
import { settings } from './settings.svelte';

const invokeMock = vi.mocked(invoke);
let deliver: (payload: { items: ItemMeta[]; pending: number }) => void = () => {};
let calls: [string, Record<string, unknown>][] = [];
let answers: Record<string, (args: Record<string, unknown>) => unknown> = {};

function record(kind: MetaKind, id: number, title = `T${id}`): ItemMeta {
    return { id, kind, found: true, title, year: null, rating: null, votes: null, genres: [], poster: null, backdrop: null, overview: null, popularity: null };
}

function use(patch: Partial<Settings>) {
    settings.current = { ...DEFAULT_SETTINGS, metaSource: 'tmdb', language: 'en', ...patch };
}

beforeAll(() => {
    vi.mocked(listen).mockImplementation((async (_name: string, handler: typeof deliver) => {
        deliver = handler;
        return () => {};
    }) as never);
    metaStore.start();
});

beforeEach(() => {
    calls = [];
    answers = {};
    use({});
    metaStore.checkSource();
    metaStore.map = {};
    invokeMock.mockImplementation((async (name: string, args: Record<string, unknown>) => {
        calls.push([name, args]);
        const answer = answers[name];
        return answer ? answer(args) : name === 'meta_items' ? [] : 0;
    }) as never);
});

describe('metaConfig', () => {
    it('sends the own key only when the settings ask for it', () => {
        const cases: [Partial<Settings>, { tmdb: boolean; cinemeta: boolean; tmdbKey: string | null }][] = [
            [{ metaSource: 'tmdb', tmdbKeyMode: 'own', tmdbKey: '  abc  ' }, { tmdb: true, cinemeta: false, tmdbKey: 'abc' }],
            [{ metaSource: 'tmdb', tmdbKeyMode: 'own', tmdbKey: '   ' }, { tmdb: true, cinemeta: false, tmdbKey: null }],
            [{ metaSource: 'tmdb', tmdbKeyMode: 'builtin', tmdbKey: 'abc' }, { tmdb: true, cinemeta: false, tmdbKey: null }],
            [{ metaSource: 'cinemeta', tmdbKeyMode: 'own', tmdbKey: 'abc' }, { tmdb: false, cinemeta: true, tmdbKey: null }],
            [{ metaSource: 'off' }, { tmdb: false, cinemeta: false, tmdbKey: null }]
        ];
        for (const [patch, expected] of cases) {
            use({ ...patch, language: 'de' });
            expect(metaConfig(), JSON.stringify(patch)).toEqual({ ...expected, language: 'de' });
        }
    });

    it('knows the core’s metadata rejection from other failures', () => {
        expect(isMetaError({ code: 'tmdb_auth', message: 'x' })).toBe(true);
        expect(isMetaError({ code: 'db' })).toBe(false);
        expect(isMetaError('tmdb_auth')).toBe(false);
        expect(isMetaError(null)).toBe(false);
    });
});

describe('metaStore', () => {
    it('reads what is stored for the new ids, then queues all of them', async () => {
        metaStore.map = { 'movie:1': record('movie', 1) };
        answers.meta_items = () => [record('movie', 2)];
        await metaStore.show('movie', [1, 2, 3], { visible: true });
        const config = { tmdb: true, cinemeta: false, tmdbKey: null, language: 'en' };
        expect(calls).toEqual([
            ['meta_items', { config, kind: 'movie', ids: [2, 3] }],
            ['meta_enrich', { config, kind: 'movie', ids: [1, 2, 3], visible: true, replace: false }]
        ]);
        expect(metaStore.get('movie', 2)?.title).toBe('T2');
        expect(metaStore.get('series', 2)).toBeUndefined();
    });

    it('asks nothing while metadata is off or there is nothing to show', async () => {
        use({ metaSource: 'off' });
        await metaStore.show('movie', [1]);
        use({});
        await metaStore.show('movie', []);
        expect(calls).toEqual([]);
    });

    it('still queues the lookups when the stored records cannot be read, and swallows both failures', async () => {
        answers.meta_items = () => {
            throw { code: 'db', message: 'sqlite: locked' };
        };
        answers.meta_enrich = () => {
            throw { code: 'internal', message: 'task failed' };
        };
        await expect(metaStore.show('series', [4])).resolves.toBeUndefined();
        expect(calls.map(([name]) => name)).toEqual(['meta_items', 'meta_enrich']);
    });

    it('merges every record that arrives, also of items not on screen', () => {
        const before = metaStore.map;
        deliver({ items: [], pending: 3 });
        expect(metaStore.map).toBe(before);
        deliver({ items: [record('series', 8)], pending: 2 });
        deliver({ items: [record('series', 8, 'Newer')], pending: 1 });
        expect(metaStore.get('series', 8)?.title).toBe('Newer');
    });

    it('empties itself when the service or the language changes', async () => {
        deliver({ items: [record('movie', 5)], pending: 0 });
        use({ language: 'fr' });
        await metaStore.show('movie', [6]);
        expect(metaStore.get('movie', 5)).toBeUndefined();
        // A late record for the old language is merged all the same.
        deliver({ items: [record('movie', 5)], pending: 0 });
        expect(metaStore.get('movie', 5)).toBeDefined();
    });

    it('keeps a genre list per kind and service, and asks again after a failure', async () => {
        answers.meta_genres = () => {
            throw { code: 'network', message: 'offline' };
        };
        expect(await metaStore.genres('movie')).toEqual([]);
        expect(metaStore.genreNames('movie', ['28'])).toEqual([]);
        answers.meta_genres = () => [{ id: '28', name: 'Action' }, { id: '35', name: 'Comedy' }];
        expect(await metaStore.genres('movie')).toHaveLength(2);
        await metaStore.genres('movie');
        expect(calls.filter(([name]) => name === 'meta_genres')).toHaveLength(2);
        expect(metaStore.genreNames('movie', ['35', '99', '28'])).toEqual(['Comedy', 'Action']);

        use({ metaSource: 'cinemeta' });
        metaStore.checkSource();
        expect(metaStore.genreNames('movie', ['Drama'])).toEqual(['Drama']);
    });
});
