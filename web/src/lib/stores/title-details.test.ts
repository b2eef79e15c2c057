import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn()
}));

import type { MetaDetails } from '$lib/commands/meta';
import { DEFAULT_SETTINGS } from '$lib/settings/defaults';
import { app } from './app.svelte';
import { player } from './player.svelte';
import { scriptedCore as core } from './scripted-core';
import { settings } from './settings.svelte';
import { MovieDetailsState, SeriesDetailsState } from './title-details.svelte';

// A promise the test settles when it wants.
function later<T>() {
    let settle!: (value: T) => void;
    const promise = new Promise<T>((resolve) => (settle = resolve));
    return { promise, settle };
}

const details = (title: string, extra: Partial<MetaDetails> = {}): MetaDetails =>
    ({
        kind: 'movie',
        sources: ['tmdb'],
        ids: { tmdb: 603, imdb: null, manual: false, off: false },
        title,
        genres: [],
        cast: [],
        directors: [],
        writers: [],
        creators: [],
        trailers: [],
        countries: [],
        networks: [],
        seasons: [],
        related: [],
        nextEpisode: null,
        ...extra
    }) as unknown as MetaDetails;

const movieRow = (id: number) => ({ id, name: `Film ${id}`, streamUrl: `http://h/${id}.mp4`, isFavorite: false });
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
    settings.current = { ...DEFAULT_SETTINGS, metaSource: 'tmdb' };
    app.playlists = [{ id: 4, name: 'TV', url: 'http://a/tv.m3u' }];
    app.activeId = 4;
    app.prefs = {};
});

afterEach(() => vi.useRealTimers());

describe('movie page', () => {
    it('loads the row, progress, provider details, metadata and related titles in that order', async () => {
        const calls = core({
            vod_get: ({ id }) => movieRow(id as number),
            watch_resume_vod: () => ({ id: 1, watchedAt: 1, progressMs: 600_000, durationMs: 6_000_000, episodeId: null }),
            download_local_file: () => '/m/Movies/The Matrix (1999).mp4',
            vod_info: () => ({ tmdb_id: '603' }),
            title_variants: () => [],
            meta_details: () => details('The Matrix', { related: [{ title: 'Other' }] as never }),
            meta_library: () => [{ id: 9, name: 'Other' }]
        });
        const page = new MovieDetailsState();
        await page.load(7);
        await settled();
        expect(calls.map((call) => call.name).filter((name) => name !== 'title_variants')).toEqual([
            'vod_get',
            'watch_resume_vod',
            'download_local_file',
            'vod_info',
            'meta_details',
            'meta_library'
        ]);
        expect(calls.find((call) => call.name === 'download_local_file')!.args).toEqual({
            kind: 'MOVIE',
            refId: 7,
            episodeId: null
        });
        expect(page.localFile).toBe('/m/Movies/The Matrix (1999).mp4');
        expect(calls.find((call) => call.name === 'meta_details')!.args).toMatchObject({
            kind: 'movie',
            id: 7,
            providerTmdb: '603',
            config: { tmdb: true, cinemeta: false, tmdbKey: null }
        });
        expect(calls.find((call) => call.name === 'meta_library')!.args).toMatchObject({
            kind: 'movie',
            playlistId: 4,
            exclude: 7
        });
        expect([page.details?.title, page.related.map((item) => item.id), page.resumeAt]).toEqual(['The Matrix', [9], 600]);
    });

    it('calls no metadata command while metadata is off, and shows nothing for a gone film', async () => {
        settings.current = { ...DEFAULT_SETTINGS, metaSource: 'off' };
        const calls = core({
            vod_get: ({ id }) => (id === 7 ? movieRow(7) : null),
            watch_resume_vod: () => null,
            download_local_file: () => null,
            vod_info: () => null,
            title_variants: () => []
        });
        const page = new MovieDetailsState();
        await page.load(7);
        expect(calls.some((call) => call.name.startsWith('meta_'))).toBe(false);
        expect([page.movie?.id, page.details]).toEqual([7, null]);

        await page.load(8);
        expect([page.movie, page.loading]).toEqual([null, false]);
        expect(calls.filter((call) => call.name === 'vod_info').length).toBe(1);
    });

    it('drops the answers of an id no longer shown', async () => {
        const slow = later<MetaDetails>();
        core({
            vod_get: ({ id }) => movieRow(id as number),
            watch_resume_vod: () => null,
            download_local_file: () => null,
            vod_info: () => null,
            title_variants: () => [],
            meta_details: ({ id }) => (id === 1 ? slow.promise : details('Second'))
        });
        const page = new MovieDetailsState();
        const first = page.load(1);
        await settled();
        await page.load(2);
        slow.settle(details('First'));
        await first;
        expect([page.id, page.movie?.id, page.details?.title]).toEqual([2, 2, 'Second']);

        // Leaving the page drops what is still on its way, too.
        const pending = later<MetaDetails>();
        core({ meta_details: () => pending.promise });
        const reload = page.reloadMeta();
        page.leave();
        pending.settle(details('Late'));
        await reload;
        expect(page.details?.title).toBe('Second');
    });

    it('keeps a metadata error for the status line and ignores any other failure', async () => {
        const failures: unknown[] = [{ code: 'tmdb_auth', message: 'Enter the key again.' }, 'offline'];
        const page = new MovieDetailsState();
        for (const failure of failures) {
            core({
                vod_get: ({ id }) => movieRow(id as number),
                watch_resume_vod: () => null,
                download_local_file: () => null,
                vod_info: () => Promise.reject('provider down'),
                title_variants: () => Promise.reject('no index'),
                meta_details: () => Promise.reject(failure)
            });
            await page.load(3);
            await settled();
            expect([page.movie?.id, page.details, page.versions]).toEqual([3, null, []]);
            expect(page.detailsError).toEqual(typeof failure === 'object' ? failure : null);
        }
    });
});

describe('downloaded files', () => {
    afterEach(() => vi.restoreAllMocks());

    it('plays a movie from its finished download, asked again once the download finished', async () => {
        settings.current = { ...DEFAULT_SETTINGS, metaSource: 'off' };
        let file: string | null = null;
        core({
            vod_get: ({ id }) => movieRow(id as number),
            watch_resume_vod: () => null,
            download_local_file: () => file,
            vod_info: () => null,
            title_variants: () => []
        });
        const playVod = vi.spyOn(player, 'playVod').mockResolvedValue();
        const page = new MovieDetailsState();
        await page.load(7);
        await page.play(false);
        file = '/m/Movies/Film 7.mp4';
        await page.refreshLocalFile();
        await page.play(false);
        expect(playVod.mock.calls.map(([vod]) => [vod.id, vod.streamUrl])).toEqual([
            [7, 'http://h/7.mp4'],
            [7, '/m/Movies/Film 7.mp4']
        ]);
    });

    it('plays an episode from its finished download, else from its stream', async () => {
        const episode = (num: number) => ({ id: `1-${num}`, season: 1, episode_num: num, title: '' });
        const calls = core({
            series_detail: () => ({
                series: { id: 5, name: 'Harbour Lights', isFavorite: false },
                info: { info: { tmdb_id: null }, episodes: { '1': [episode(1), episode(2)] } },
                urls: { '1-1': 'http://h/1-1.mp4', '1-2': 'http://h/1-2.mp4' },
                episodesError: null
            }),
            watch_series_history: () => [],
            title_variants: () => [],
            download_local_file: ({ episodeId }) => (episodeId === '1-2' ? '/m/Series/Harbour Lights/Season 01/S01E02.mp4' : null)
        });
        settings.current = { ...DEFAULT_SETTINGS, metaSource: 'off' };
        const playEpisode = vi.spyOn(player, 'playEpisode').mockResolvedValue();
        const page = new SeriesDetailsState();
        await page.load(5);
        await page.playEpisode(episode(1) as never, null);
        await page.playEpisode(episode(2) as never, 30);
        expect(playEpisode.mock.calls.map((args) => [args[1].id, args[3], args[4]])).toEqual([
            ['1-1', 'http://h/1-1.mp4', null],
            ['1-2', '/m/Series/Harbour Lights/Season 01/S01E02.mp4', 30]
        ]);
        expect(calls.filter((call) => call.name === 'download_local_file').map((call) => call.args)).toEqual([
            { kind: 'EPISODE', refId: 5, episodeId: '1-1' },
            { kind: 'EPISODE', refId: 5, episodeId: '1-2' }
        ]);
    });
});

describe('series page', () => {
    const episode = (season: number, num: number) => ({ id: `${season}-${num}`, season, episode_num: num, title: '' });
    const seriesDetail = {
        series: { id: 5, name: 'Harbour Lights', isFavorite: false },
        info: { info: { tmdb_id: '1399' }, episodes: { '1': [episode(1, 1), episode(1, 2)], '2': [episode(2, 1)] } },
        urls: {},
        episodesError: null
    };

    it('opens the season last watched and asks each season’s episodes once per visit', async () => {
        const calls = core({
            series_detail: () => seriesDetail,
            watch_series_history: () => [
                { id: 1, watchedAt: 9, progressMs: 5, durationMs: 10, episodeId: '2-1' },
                { id: 2, watchedAt: 3, progressMs: 5, durationMs: 10, episodeId: null }
            ],
            title_variants: () => [],
            meta_details: () => details('Harbour', { kind: 'series' }),
            meta_episodes: ({ season }) => [{ season, episode: 1, title: `Meta ${season}` }]
        });
        const page = new SeriesDetailsState();
        await page.load(5);
        await settled();
        expect(page.season).toBe('2');
        expect([...page.history.keys()]).toEqual(['2-1']);
        page.showSeason('1');
        await settled();
        page.showSeason('2');
        page.showSeason('1');
        await settled();
        const asked = calls.filter((call) => call.name === 'meta_episodes').map((call) => call.args.season);
        expect(asked).toEqual([2, 1]);
        expect(calls.find((call) => call.name === 'meta_details')!.args.providerTmdb).toBe('1399');
        expect(page.metaOf(episode(1, 1) as never)?.title).toBe('Meta 1');
    });

    it('keeps what it showed where a refresh answers less, and takes what a refresh brings', async () => {
        const empty = { ...seriesDetail, info: { info: {}, episodes: {} }, episodesError: 'No episode information available' };
        let answer: unknown = seriesDetail;
        const calls = core({
            series_detail: () => (answer instanceof Error ? Promise.reject(answer.message) : answer),
            watch_series_history: () => [],
            title_variants: () => [],
            meta_details: () => details('Harbour', { kind: 'series' }),
            meta_episodes: ({ season }) => [{ season, episode: 1, title: `Meta ${season}` }]
        });
        const page = new SeriesDetailsState();
        await page.load(5);
        await settled();
        page.showSeason('2');
        await settled();

        // An M3U series answers a refresh with no episodes at all; a provider may fail it.
        for (const refreshed of [
            { ...empty, series: { ...seriesDetail.series, isFavorite: true } },
            new Error('Unexpected response from the server')
        ]) {
            answer = refreshed;
            const loading = page.load(5, null, true);
            expect([page.detail, page.details?.title]).toEqual([expect.anything(), 'Harbour']);
            await loading;
            await settled();
            expect([page.seasons, page.season, page.episodes.map((e) => e.id)]).toEqual([['1', '2'], '2', ['2-1']]);
            expect([page.detail!.episodesError, page.error, page.details?.title]).toEqual([null, null, 'Harbour']);
            expect(page.continueWith?.episode.id).toBe('1-1');
            expect(page.metaOf(episode(2, 1) as never)?.title).toBe('Meta 2');
        }
        expect(page.detail!.series.isFavorite).toBe(true);

        answer = { ...seriesDetail, info: { ...seriesDetail.info, episodes: { '1': [episode(1, 1)] } } };
        await page.load(5, null, true);
        expect([page.seasons, page.season]).toEqual([['1'], '1']);
        expect(calls.filter((call) => call.name === 'series_detail').map((call) => call.args.refresh)).toEqual([
            false,
            true,
            true,
            true
        ]);
    });

    it('asks no episode metadata for an unmatched series, and tells a gone series apart', async () => {
        const calls = core({
            series_detail: () => seriesDetail,
            watch_series_history: () => [],
            title_variants: () => [],
            meta_details: () => details('x', { ids: { tmdb: null, imdb: null, manual: false, off: false } })
        });
        const page = new SeriesDetailsState();
        await page.load(5, '1-2');
        await settled();
        expect([page.season, page.matched]).toEqual(['1', false]);
        expect(calls.some((call) => call.name === 'meta_episodes')).toBe(false);

        for (const [answer, gone] of [
            ['no such series', true],
            ['Authentication failed.', false]
        ] as const) {
            core({ series_detail: () => Promise.reject(answer), title_variants: () => [] });
            await page.load(6);
            expect([page.error, page.gone, page.detail]).toEqual([answer, gone, null]);
        }
    });
});
