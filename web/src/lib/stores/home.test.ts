import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn()
}));
vi.mock('$lib/player/play', () => ({ play: vi.fn() }));
vi.mock('$lib/player/controller.svelte', () => ({ player: { playEpisode: vi.fn() } }));

import { invoke } from '$lib/bridge';
import type { HomePayload } from '$lib/commands/meta';
import { play } from '$lib/player/play';
import { sendFirstReadsEarly } from '$lib/home/first-reads';
import { DEFAULT_SETTINGS } from '$lib/settings/defaults';
import { app } from './app.svelte';
import { home } from './home.svelte';
import { player } from '$lib/player/controller.svelte';
import { settings } from './settings.svelte';

const invokeMock = vi.mocked(invoke);

// A promise settled from outside, to order the answers of the two home commands.
function later<T>() {
    let resolve!: (value: T) => void;
    let reject!: (reason: unknown) => void;
    const promise = new Promise<T>((res, rej) => {
        resolve = res;
        reject = rej;
    });
    return { promise, resolve, reject };
}

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

// Answers by command name; a function answer is called with the arguments. Records the calls.
function core(answers: Record<string, Answer>) {
    const calls: { name: string; args: Record<string, unknown> }[] = [];
    invokeMock.mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
        calls.push({ name, args });
        const answer = answers[name];
        return typeof answer === 'function' ? answer(args) : (answer ?? null);
    }) as never);
    return calls;
}

const flush = async () => {
    for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const payload = (title: string, rows = 1): HomePayload => ({
    hero: [],
    rows: Array.from({ length: rows }, () => ({
        key: 'trending_movies',
        kind: 'movie' as const,
        items: [
            {
                kind: 'movie' as const,
                item: { id: 1, playlistId: 1, name: title, coverUrl: null, genre: null, rating: null, isFavorite: false, lastWatched: null },
                meta: {
                    id: 1,
                    kind: 'movie' as const,
                    found: true,
                    title,
                    year: 2020,
                    rating: 7,
                    votes: 1,
                    genres: [],
                    poster: null,
                    backdrop: null,
                    overview: null,
                    popularity: null
                },
                logo: null
            }
        ]
    }))
});

beforeEach(() => {
    app.playlists = [{ id: 1, name: 'One', url: 'http://a/1.m3u', lastSynced: 1 }, { id: 2, name: 'Two', url: 'http://a/2.m3u', lastSynced: 1 }];
    app.activeId = 1;
    app.prefs = {};
    app.knownGroups = { live: [], vod: [], series: [] };
    settings.current = { ...DEFAULT_SETTINGS, metaSource: 'tmdb' };
    home.reset();
});

afterEach(() => invokeMock.mockReset());

describe('saved and fresh home', () => {
    it('shows the saved home first and keeps it when the fresh one is equal', async () => {
        const fresh = later<HomePayload>();
        core({ meta_home_saved: payload('Saved'), meta_home: () => fresh.promise });
        const loading = home.loadMetaHome(1);
        await flush();
        const shown = home.home;
        expect(shown?.rows[0].items[0].meta.title).toBe('Saved');
        fresh.resolve(payload('Saved'));
        await loading;
        // Equal answers leave the shown object alone, so nothing redraws.
        expect(home.home).toBe(shown);
    });

    it('replaces the saved home with a different fresh one, but not with an empty one', async () => {
        core({ meta_home_saved: payload('Saved'), meta_home: payload('Fresh') });
        await home.loadMetaHome(1);
        await flush();
        expect(home.home?.rows[0].items[0].meta.title).toBe('Fresh');

        const fresh = later<HomePayload>();
        core({ meta_home_saved: null, meta_home: () => fresh.promise });
        const loading = home.loadMetaHome(1);
        fresh.resolve({ hero: [], rows: [] });
        await loading;
        expect(home.home?.rows[0].items[0].meta.title).toBe('Fresh');
    });

    it('ignores a saved home that arrives after the fresh answer or its failure', async () => {
        for (const outcome of ['answer', 'failure'] as const) {
            home.reset();
            const saved = later<HomePayload>();
            core({
                meta_home_saved: () => saved.promise,
                meta_home: () => (outcome === 'answer' ? payload('Fresh') : Promise.reject({ code: 'network', message: 'offline' }))
            });
            await home.loadMetaHome(1);
            saved.resolve(payload('Saved'));
            await flush();
            expect(home.home?.rows[0].items[0].meta.title ?? null).toBe(outcome === 'answer' ? 'Fresh' : null);
        }
    });

    it('takes the rows away on a rejected key and keeps them on other failures', async () => {
        core({ meta_home_saved: payload('Saved'), meta_home: () => Promise.reject({ code: 'network', message: 'offline' }) });
        await home.loadMetaHome(1);
        await flush();
        expect(home.home?.rows[0].items[0].meta.title).toBe('Saved');

        core({ meta_home_saved: null, meta_home: () => Promise.reject('tmdb_auth') });
        await home.loadMetaHome(1);
        expect(home.home).not.toBeNull();

        core({ meta_home_saved: null, meta_home: () => Promise.reject({ code: 'tmdb_auth', message: 'Bad key.' }) });
        await home.loadMetaHome(1);
        expect(home.home).toBeNull();

        // A copy built without a TMDB key of its own, with the built-in key chosen.
        core({ meta_home_saved: payload('Saved'), meta_home: () => Promise.reject({ code: 'tmdb_no_key', message: 'No key.' }) });
        await home.loadMetaHome(1);
        await flush();
        expect(home.home).toBeNull();
    });

    it('drops both answers once another playlist is active', async () => {
        const saved = later<HomePayload>();
        const fresh = later<HomePayload>();
        core({ meta_home_saved: () => saved.promise, meta_home: () => fresh.promise });
        const loading = home.loadMetaHome(1);
        app.activeId = 2;
        saved.resolve(payload('Saved'));
        fresh.resolve(payload('Fresh'));
        await loading;
        await flush();
        expect(home.home).toBeNull();
    });

    it('keeps the rows of a newer service or language from an older answer that arrives late', async () => {
        for (const change of [
            () => (settings.current = { ...settings.current, metaSource: 'cinemeta' }),
            () => (settings.current = { ...settings.current, language: 'de' })
        ]) {
            settings.current = { ...DEFAULT_SETTINGS, metaSource: 'tmdb' };
            home.reset();
            const older = later<HomePayload>();
            core({ meta_home_saved: null, meta_home: () => older.promise });
            const first = home.loadMetaHome(1);
            change();
            core({ meta_home_saved: null, meta_home: payload('Newer') });
            await home.loadMetaHome(1);
            expect(home.home?.rows[0].items[0].meta.title).toBe('Newer');
            older.resolve(payload('Older'));
            await first;
            await flush();
            expect(home.home?.rows[0].items[0].meta.title).toBe('Newer');
        }
    });

    it('asks nothing with metadata off or a live-only playlist, and shows no rows', async () => {
        for (const change of [() => (settings.current = { ...DEFAULT_SETTINGS, metaSource: 'off' }), () => (app.playlists = [{ id: 1, name: 'TV', liveOnly: true }])]) {
            home.home = payload('Old');
            change();
            const calls = core({});
            await home.loadMetaHome(1);
            expect(calls.map((call) => call.name)).not.toContain('meta_home');
            expect(home.home).toBeNull();
        }
    });

    it('sends the metadata settings and the hidden categories', async () => {
        settings.current = { ...DEFAULT_SETTINGS, metaSource: 'tmdb', tmdbKeyMode: 'own', tmdbKey: '  k3y  ', language: 'fr' };
        app.prefs = { hidden_vod_categories: ['Kids'] };
        app.knownGroups = { live: [], vod: ['Adult Films'], series: ['XXX'] };
        const calls = core({ meta_home: payload('Fresh') });
        await home.loadMetaHome(1);
        const args = calls.find((call) => call.name === 'meta_home')!.args;
        expect(args).toEqual({
            config: { tmdb: true, cinemeta: false, tmdbKey: 'k3y', language: 'fr' },
            playlistId: 1,
            hiddenVod: ['Kids', 'Adult Films'],
            hiddenSeries: ['XXX']
        });
    });
});

describe('loading the screen', () => {
    const movie = (id: number, name: string) => ({ id, name, coverUrl: null, genre: null, rating: '7.5', releaseDate: '2020-01-01', isFavorite: false });

    it('fills every section from one load', async () => {
        settings.current = { ...DEFAULT_SETTINGS };
        app.prefs = { hidden_vod_categories: ['Kids'], vod_category_order: ['Drama'] };
        const calls = core({
            watch_continue: [
                { history: { id: 1, watchedAt: 1, progressMs: 1, durationMs: 2, episodeId: null }, vod: movie(5, 'Film') },
                { history: { id: 2, watchedAt: 1, progressMs: 1, durationMs: 2, episodeId: null }, channel: { id: 9 } }
            ],
            channels_query: (args: { query: { favoritesOnly?: boolean } }) =>
                args.query.favoritesOnly
                    ? [{ id: 3, name: 'Fav', tvgId: 'fav.tv', lastWatched: null }]
                    : [
                          { id: 1, name: 'Seen', tvgId: 'seen.tv', lastWatched: 5 },
                          { id: 2, name: 'Never', tvgId: 'fav.tv', lastWatched: null }
                      ],
            channel_groups: [{ name: 'News', count: 1 }],
            epg_now_next: { 'seen.tv': { now: null, next: null } },
            vod_genres: [{ name: 'Action', count: 1 }, { name: 'Kids', count: 1 }, { name: 'Drama', count: 1 }],
            series_genres: [{ name: '', count: 1 }],
            vod_query: (args: { query: { genre: string | null; sort: string } }) =>
                args.query.sort === 'recently-added' ? [movie(7, 'New')] : [movie(8, `${args.query.genre} film`)],
            series_query: [movie(9, 'Show')]
        });
        await home.load();

        expect(home.continueEntries.map((entry) => entry.vod?.name)).toEqual(['Film']);
        expect(home.recent.map((channel) => channel.name)).toEqual(['Seen']);
        expect(home.favorites.map((channel) => channel.name)).toEqual(['Fav']);
        expect(calls.find((call) => call.name === 'epg_now_next')?.args).toEqual({ tvgIds: ['seen.tv', 'fav.tv'] });
        expect(home.movieRows.map((row) => [row.title, row.seeAll])).toEqual([
            ['Recently added · Movies', '/movies?sort=recently-added'],
            ['Drama', '/movies?genre=Drama'],
            ['Action', '/movies?genre=Action']
        ]);
        expect(home.seriesRows.map((row) => [row.title, row.seeAll])).toEqual([['Series', '/series?genre=']]);
        expect(app.knownGroups).toEqual({ live: ['News'], vod: ['Action', 'Kids', 'Drama'], series: [''] });
        const added = calls.find((call) => call.name === 'vod_query')!.args.query as { hiddenGenres: string[] };
        expect(added.hiddenGenres).toEqual(['Kids']);
        expect(home.loaded).toBe(true);
        // Metadata is off: no catalogue rows asked for.
        expect(calls.some((call) => call.name.startsWith('meta_'))).toBe(false);
    });

    it('asks for the reads that need no other answer together, before any has answered', async () => {
        settings.current = { ...DEFAULT_SETTINGS };
        const held = later<never[]>();
        const calls = core({
            watch_continue: () => held.promise,
            channels_query: () => held.promise,
            channel_groups: () => held.promise,
            vod_genres: () => held.promise,
            series_genres: () => held.promise
        });
        const loading = home.load();
        await flush();
        expect(calls.map((call) => call.name).sort()).toEqual(
            ['channel_groups', 'channels_query', 'channels_query', 'series_genres', 'vod_genres', 'watch_continue']
        );
        held.resolve([]);
        await loading;
        expect(home.loaded).toBe(true);
    });

    it('shows no category rows for a live-only playlist', async () => {
        app.playlists = [{ id: 1, name: 'TV', liveOnly: true }];
        const calls = core({ watch_continue: [], channels_query: [], channel_groups: [] });
        await home.load();
        expect(calls.map((call) => call.name)).not.toContain('vod_genres');
        expect(home.movieRows).toEqual([]);
        expect(home.loaded).toBe(true);
    });

    it('runs one load per playlist, service and language at a time', async () => {
        const answer = later<never[]>();
        const calls = core({ watch_continue: () => answer.promise, channels_query: [], channel_groups: [], vod_genres: [], series_genres: [] });
        const first = home.load();
        void home.load();
        settings.current = { ...settings.current, language: 'de' };
        const other = home.load();
        answer.resolve([]);
        await Promise.all([first, other]);
        expect(calls.filter((call) => call.name === 'watch_continue')).toHaveLength(2);
        expect(calls.filter((call) => call.name === 'meta_home')).toHaveLength(2);
    });
});

describe('the first reads sent at start', () => {
    const firstReads = ['channel_groups', 'channels_query', 'channels_query', 'series_genres', 'vod_genres', 'watch_continue'];
    const names = (calls: { name: string }[]) => calls.map((call) => call.name).filter((name) => firstReads.includes(name)).sort();

    it('are taken by the first load of their playlist only, and a later load asks again', async () => {
        settings.current = { ...DEFAULT_SETTINGS };
        let favourite = 'Early';
        const calls = core({
            watch_continue: [],
            channels_query: (args: { query: { favoritesOnly?: boolean } }) =>
                args.query.favoritesOnly ? [{ id: 3, name: favourite, tvgId: null, lastWatched: null }] : [],
            channel_groups: [],
            vod_genres: [],
            series_genres: []
        });
        sendFirstReadsEarly(1, false);
        expect(names(calls)).toEqual(firstReads);
        favourite = 'Later';
        await home.load();
        // The answers to the early reads, with no second round of the same reads.
        expect(names(calls)).toEqual(firstReads);
        expect(home.favorites.map((channel) => channel.name)).toEqual(['Early']);
        expect(home.loaded).toBe(true);

        await home.load();
        expect(names(calls)).toEqual([...firstReads, ...firstReads].sort());
        expect(home.favorites.map((channel) => channel.name)).toEqual(['Later']);
    });

    it('are dropped when the first load is for another playlist or kind of playlist', async () => {
        for (const [sentFor, liveOnly] of [
            [2, false],
            [1, true]
        ] as const) {
            settings.current = { ...DEFAULT_SETTINGS };
            home.reset();
            const calls = core({
                watch_continue: [],
                channels_query: (args: { query: { playlistId: number } }) => [
                    { id: 3, name: `Of ${args.query.playlistId}`, tvgId: null, lastWatched: 1 }
                ],
                channel_groups: [],
                vod_genres: [],
                series_genres: []
            });
            sendFirstReadsEarly(sentFor, liveOnly);
            await home.load();
            expect(home.recent.map((channel) => channel.name)).toEqual(['Of 1']);
            expect(calls.filter((call) => call.name === 'vod_genres').length, `${sentFor} ${liveOnly}`).toBe(liveOnly ? 1 : 2);
            // Nothing is left over for a later load.
            calls.length = 0;
            await home.load();
            expect(calls.filter((call) => call.name === 'watch_continue')).toHaveLength(1);
        }
    });
});

describe('the category rows read at start', () => {
    const movie = (id: number, name: string) => ({ id, name, coverUrl: null, genre: null, rating: null, releaseDate: null, isFavorite: false });
    const titleReads = (calls: { name: string; args: Record<string, unknown> }[]) =>
        calls
            .filter((call) => call.name === 'vod_query' || call.name === 'series_query')
            .map((call) => {
                const query = call.args.query as { genre: string | null; sort: string; hiddenGenres: string[] };
                return `${call.name} ${query.sort === 'recently-added' ? `added -${query.hiddenGenres.join(',')}` : query.genre}`;
            });
    const answers = () => ({
        watch_continue: [],
        channels_query: [],
        channel_groups: [],
        vod_genres: [{ name: 'Action', count: 1 }, { name: 'Adult Films', count: 1 }, { name: 'Drama', count: 1 }],
        series_genres: [{ name: 'Crime', count: 1 }],
        vod_query: (args: { query: { genre: string | null } }) => [movie(1, `${args.query.genre ?? 'new'} film`)],
        series_query: (args: { query: { genre: string | null } }) => [movie(2, `${args.query.genre} show`)]
    });

    it('go out once the preferences are in, and the first load takes them', async () => {
        settings.current = { ...DEFAULT_SETTINGS };
        const calls = core(answers());
        const prefsLoaded = later<void>();
        sendFirstReadsEarly(1, false, prefsLoaded.promise);
        await flush();
        // The rows' titles depend on the preferences: nothing is asked before them.
        expect(titleReads(calls)).toEqual([]);
        app.prefs = { vod_category_order: ['Drama'] };
        prefsLoaded.resolve();
        await flush();
        const early = ['vod_query added -Adult Films', 'vod_query Drama', 'vod_query Action', 'series_query Crime'];
        expect(titleReads(calls)).toEqual(early);

        await home.load();
        expect(titleReads(calls)).toEqual(early);
        expect(home.movieRows.map((row) => [row.title, row.items.map((item) => item.name)])).toEqual([
            ['Recently added · Movies', ['new film']],
            ['Drama', ['Drama film']],
            ['Action', ['Action film']]
        ]);
        expect(home.seriesRows.map((row) => row.title)).toEqual(['Crime']);

        // A later load asks again.
        await home.load();
        expect(titleReads(calls)).toEqual([...early, ...early]);
    });

    it('are asked again when the preferences changed before the first load', async () => {
        settings.current = { ...DEFAULT_SETTINGS };
        const calls = core(answers());
        sendFirstReadsEarly(1, false, Promise.resolve());
        await flush();
        expect(titleReads(calls)).toHaveLength(4);

        app.prefs = { hidden_vod_categories: ['Action'] };
        calls.length = 0;
        await home.load();
        expect(titleReads(calls)).toEqual(['vod_query added -Action,Adult Films', 'vod_query Drama', 'series_query Crime']);
        expect(home.movieRows.map((row) => row.title)).toEqual(['Recently added · Movies', 'Drama']);
    });
});

describe('resuming', () => {
    const detail = {
        series: { id: 4, name: 'Show' },
        info: {
            info: {},
            episodes: {
                '2': [{ id: 'e21', season: 2, episode_num: 1 }],
                '1': [
                    { id: 'e11', season: 1, episode_num: 1 },
                    { id: 'e12', season: 1, episode_num: 2 }
                ]
            }
        },
        urls: { e11: 'http://s/e11', e12: 'http://s/e12', e21: 'http://s/e21' },
        episodesError: null
    };
    const row = (episodeId: string, watchedAt: number, progressMs: number) => ({ id: watchedAt, watchedAt, progressMs, durationMs: 100_000, episodeId });

    it('plays the episode after a finished one, from the start', async () => {
        core({ series_detail: detail, watch_series_history: [row('e11', 1, 50_000), row('e12', 2, 99_000)] });
        expect(await home.resumeSeries(4)).toBe(true);
        const [series, episode, all, url, start] = vi.mocked(player.playEpisode).mock.calls[0];
        expect([series.id, episode.id, all.map((e) => e.id), url, start]).toEqual([4, 'e21', ['e11', 'e12', 'e21'], 'http://s/e21', null]);
    });

    it('resumes an unfinished episode where it was left', async () => {
        core({ series_detail: detail, watch_series_history: [row('e12', 2, 40_000)] });
        expect(await home.resumeSeries(4)).toBe(true);
        const [, episode, , , start] = vi.mocked(player.playEpisode).mock.calls[0];
        expect([episode.id, start]).toEqual(['e12', 40]);
    });

    it('opens the series page when there is no episode or the resume fails', async () => {
        const opened = vi.fn();
        core({ series_detail: { ...detail, info: { info: {}, episodes: {} } }, watch_series_history: [] });
        await home.playSeries(4, opened);
        core({ series_detail: () => Promise.reject('no such series'), watch_series_history: [] });
        await home.playSeries(4, opened);
        expect(opened).toHaveBeenCalledTimes(2);
        expect(player.playEpisode).not.toHaveBeenCalled();
    });

    it('starts a hero movie from its saved position only past 10 seconds', async () => {
        for (const [progressMs, start] of [
            [5_000, null],
            [60_000, 60]
        ]) {
            core({ watch_resume_vod: { id: 1, watchedAt: 1, progressMs, durationMs: 600_000, episodeId: null } });
            await home.playMovieFromStart({ id: 1, name: 'Film', streamUrl: 'http://s/1' });
            expect(vi.mocked(play).mock.lastCall?.[0]).toEqual({ vod: { id: 1, name: 'Film', streamUrl: 'http://s/1' }, start });
        }
    });
});
