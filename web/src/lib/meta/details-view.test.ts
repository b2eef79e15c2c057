import { afterEach, describe, expect, it } from 'vitest';
import type { SeriesDetail, VodInfo, VodRow } from '$lib/commands/catalogue';
import type { MetaDetails } from '$lib/commands/meta';
import { setLanguage } from '$lib/i18n/i18n.svelte';
import { movieView, seriesView } from './details-view';

// The words as read: the marks that keep each part in its own direction left out.
const plain = (text: string | null | undefined) => (text ?? '').replace(/[\u2066-\u2069]/g, '');

const movie = {
    id: 7,
    name: '[EN] Matrix',
    coverUrl: 'http://p/cover.jpg',
    genre: 'Action',
    rating: '7.94',
    releaseDate: '1999-03-31',
    plot: 'Row plot',
    isFavorite: false
} as VodRow;

const info = {
    movie_image: 'http://p/image.jpg',
    backdrop: 'http://p/back.jpg',
    duration: '02:16:00',
    plot: 'Provider plot',
    cast: 'Keanu Reeves',
    director: 'The Wachowskis',
    youtube_trailer: 'abc',
    width: 1920,
    height: 1080,
    video_codec: 'h264',
    audio_codec: 'aac'
} as VodInfo;

const details = (off: boolean) =>
    ({
        sources: ['tmdb'],
        ids: { tmdb: off ? null : 603, imdb: null, manual: off, off },
        title: 'The Matrix',
        year: 1999,
        runtime: 136,
        genres: ['Action', 'Science Fiction', 'Thriller', 'Drama'],
        certification: 'R',
        tmdbRating: 8.21,
        tmdbVotes: null,
        imdbRating: null,
        poster: 'https://image.tmdb.org/p.jpg',
        backdrop: null,
        overview: 'Meta plot',
        tagline: 'Welcome',
        directors: ['Lana Wachowski'],
        writers: [],
        awards: null,
        trailers: [{ name: 't', youtube: 'xyz', language: null }],
        cast: [],
        seasons: [],
        networks: [],
        creators: [],
        nextEpisode: null
    }) as unknown as MetaDetails;

describe('details view', () => {
    afterEach(async () => {
        await setLanguage('en');
    });

    it('lays matched metadata over the provider’s values, and shows the provider’s alone otherwise', () => {
        const matched = movieView(movie, info, details(false));
        expect(matched).toMatchObject({
            title: 'The Matrix',
            providerName: '[EN] Matrix',
            poster: { url: 'https://image.tmdb.org/p.jpg', remote: true },
            backdrop: { url: 'http://p/back.jpg', remote: false },
            facts: ['1999', '2 hr 16 min', 'Action, Science Fiction, Thriller'],
            tagline: 'Welcome',
            plot: 'Meta plot',
            // The service names no cast: the provider's stays.
            credits: [
                { label: 'Cast', text: 'Keanu Reeves' },
                { label: 'Director', text: 'Lana Wachowski' }
            ],
            trailer: 'xyz',
            technical: ['1920×1080', 'H264', 'AAC']
        });
        expect(matched.badges).toEqual([
            { kind: 'cert', label: '', value: 'R' },
            { kind: 'tmdb', label: 'TMDB', value: '8.2', title: '\u2068TMDB\u2069 · \u20680 votes\u2069' }
        ]);

        // The service's cast has its own row: the provider's line goes.
        const withCast = { ...details(false), cast: [{ name: 'Keanu Reeves', role: 'Neo', photo: null }] } as MetaDetails;
        expect(movieView(movie, info, withCast).credits).toEqual([{ label: 'Director', text: 'Lana Wachowski' }]);
        // Nor a director: the provider's stays too.
        expect(movieView(movie, info, { ...details(false), directors: [] } as MetaDetails).credits).toEqual([
            { label: 'Cast', text: 'Keanu Reeves' },
            { label: 'Director', text: 'The Wachowskis' }
        ]);

        for (const metadata of [details(true), null]) {
            const own = movieView(movie, info, metadata);
            expect(own).toMatchObject({
                title: '[EN] Matrix',
                providerName: null,
                poster: { url: 'http://p/image.jpg', remote: false },
                facts: ['1999', '2 hr 16 min', 'Action'],
                badges: [{ kind: 'star', label: '★', value: '7.9' }],
                tagline: null,
                plot: 'Provider plot',
                credits: [
                    { label: 'Cast', text: 'Keanu Reeves' },
                    { label: 'Director', text: 'The Wachowskis' }
                ],
                trailer: 'abc'
            });
        }
    });

    it('names one year, and the genres of the provider’s details before its category', () => {
        // An Xtream film filed under the category "2018", whose details say 1999.
        const filed = { ...movie, genre: '2018', releaseDate: null } as VodRow;
        const cases: [string, VodInfo | null, string[]][] = [
            ['with the provider’s genres', { ...info, genre: 'Action / Sci-Fi', release_date: '1999-03-30' }, ['1999', '2 hr 16 min', 'Action / Sci-Fi']],
            ['without them', { ...info, release_date: '1999-03-30' }, ['1999', '2 hr 16 min', '2018']],
            ['without details', null, ['2018']]
        ];
        for (const [what, details, facts] of cases) expect(movieView(filed, details, null).facts, what).toEqual(facts);
    });

    it('writes ratings, votes and the running time in the page’s language', async () => {
        const cases: { language: string; tmdb: string; many: string; one: string; star: string; runtime: string }[] = [
            { language: 'en', tmdb: '8.2', many: 'TMDB · 1,234 votes', one: 'TMDB · 1 vote', star: '7.9', runtime: '2 hr 16 min' },
            { language: 'ar', tmdb: '8.2', many: 'TMDB · 1,234 صوتًا', one: 'TMDB · صوت واحد', star: '7.9', runtime: '2 س و16 د' },
            { language: 'de', tmdb: '8,2', many: 'TMDB · 1.234 Stimmen', one: 'TMDB · 1 Stimme', star: '7,9', runtime: '2 Std., 16 Min.' },
            { language: 'fr', tmdb: '8,2', many: 'TMDB · 1\u202f234 votes', one: 'TMDB · 1 vote', star: '7,9', runtime: '2 h 16 min' }
        ];
        const voted = (votes: number) => ({ ...details(false), tmdbVotes: votes }) as MetaDetails;
        for (const { language, tmdb, many, one, star, runtime } of cases) {
            await setLanguage(language);
            const view = movieView(movie, info, voted(1234));
            expect({ ...view.badges[1], title: plain(view.badges[1].title) }, language).toEqual({ kind: 'tmdb', label: 'TMDB', value: tmdb, title: many });
            expect(view.facts[1].replace(/\s/g, ' '), language).toBe(runtime);
            expect(plain(movieView(movie, info, voted(1)).badges[1].title), language).toBe(one);
            expect(movieView(movie, info, null).badges, language).toEqual([{ kind: 'star', label: '★', value: star }]);
        }
    });

    it('counts a series’ seasons and episodes', () => {
        const detail = {
            series: { id: 5, name: 'Harbour', genre: 'Drama', rating: null, coverUrl: null, plot: null },
            info: {
                info: { releaseDate: '2011-04-17', episode_run_time: '55', backdrop_path: [], cast: 'A, B' },
                episodes: { '1': [{}, {}], '2': [{}] }
            },
            urls: {},
            episodesError: null
        } as unknown as SeriesDetail;
        expect(seriesView(detail, null, (date) => date).facts).toEqual(['2011', 'Drama', '55 min', '3 episodes']);
        // Filed under a category of its own name, with the provider's genres in its details.
        const filed = {
            ...detail,
            series: { ...detail.series, genre: 'Harbour' },
            info: { ...detail.info, info: { ...detail.info.info, genre: 'Crime / Drama' } }
        } as SeriesDetail;
        expect(seriesView(filed, null, (date) => date).facts).toEqual(['2011', 'Crime / Drama', '55 min', '3 episodes']);
        const meta = {
            ...details(false),
            releaseInfo: '2011–2019',
            genres: [],
            seasons: [{ number: 0 }, { number: 1 }, { number: 2 }],
            status: 'Ended',
            networks: ['HBO'],
            nextEpisode: { season: 3, episode: 1, title: 'Return', airDate: '2027-01-02' }
        } as unknown as MetaDetails;
        const view = seriesView(detail, meta, (date) => `on ${date}`);
        expect(view.facts).toEqual(['2011–2019', '2 seasons', 'Drama', '3 episodes']);
        expect(view.credits).toEqual([
            { label: 'Cast', text: 'A, B' },
            { label: 'TV', text: '\u2068HBO\u2069 · \u2068Ended\u2069' },
            { label: 'Next episode on 2027-01-02', text: '\u2068S3E1\u2069 · \u2068Return\u2069' }
        ]);
    });
});
