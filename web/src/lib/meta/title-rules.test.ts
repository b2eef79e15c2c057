import { describe, expect, it } from 'vitest';
import type { ProviderEpisode } from '$lib/commands/catalogue';
import type { WatchRow } from '$lib/commands/watch';
import { setLanguage } from '$lib/i18n/i18n.svelte';
import {
    continueEpisode,
    episodeTitle,
    matchQuery,
    panelMinutes,
    panelRuntimeText,
    resumeSeconds,
    runtimeText,
    shownSeason,
    versionTag
} from './title-rules';

const episode = (season: number, num: number, title = ''): ProviderEpisode => ({
    id: `e${season}-${num}`,
    episode_num: num,
    title,
    container_extension: 'mp4',
    season,
    movie_image: null,
    plot: null,
    direct_source: null,
    duration: null
});

const watched = (episodeId: string, progressMs: number, durationMs: number, watchedAt: number): WatchRow => ({
    id: watchedAt,
    watchedAt,
    progressMs,
    durationMs,
    episodeId
});

describe('texts made from titles', () => {
    it('prepares the match search from the provider name', () => {
        const cases: [string, string][] = [
            ['[EN] Iron Mask - 2019', 'Iron Mask 2019'],
            ['|FR| Film', 'Film'],
            ['FR - Film', 'FR - Film'],
            ['(MULTI) Title', 'Title'],
            ['(MULTILANG) Title', '(MULTILANG) Title'],
            ['Film - 1899', 'Film - 1899'],
            ['[DE]', '']
        ];
        for (const [name, query] of cases) expect(matchQuery(name), name).toBe(query);
    });

    it('reads version tags and running times', async () => {
        expect([versionTag('[EN] Film'), versionTag('DE: Film'), versionTag('Film'), versionTag('(MULTI) x')]).toEqual([
            'EN',
            'DE',
            null,
            null
        ]);
        const runtimes = () => [125, 120, 45, 0, null].map((minutes) => runtimeText(minutes).replace(/\s/g, ' '));
        expect(runtimes()).toEqual(['2 hr 5 min', '2 hr', '45 min', '', '']);
        try {
            await setLanguage('fr');
            expect(runtimes()).toEqual(['2 h 5 min', '2 h', '45 min', '', '']);
        } finally {
            await setLanguage('en');
        }
    });

    it("reads a panel's running time in every shape panels write it", () => {
        const cases: [string | number | null | undefined, number | null][] = [
            ['02:16:00', 136],
            ['2:16:00', 136],
            ['00:29:00', 29],
            ['00:42:31', 43],
            ['00:00:20', 1],
            ['00:00:00', 0],
            ['45:00', 45],
            ['136', 136],
            [' 42 ', 42],
            ['0', 0],
            [136, 136],
            // More than ten hours of minutes can only be seconds (a panel's duration_secs).
            ['8160', 136],
            [2520, 42],
            ['136 min', 136],
            ['45 mins', 45],
            ['2h 16m', 136],
            ['2 h 16 min', 136],
            ['2 hr 16 min', 136],
            ['1h30', 90],
            ['3h', 180],
            [null, null],
            [undefined, null],
            ['', null],
            ['about two hours', null],
            ['12:75:00', null],
            [-5, null]
        ];
        for (const [value, minutes] of cases) expect(panelMinutes(value), String(value)).toBe(minutes);
    });

    it("writes a panel's running time as every running time, in the page's language", async () => {
        const shown = () =>
            ['02:16:00', '00:29:00', '8160', '00:00:00', 'about two hours', null].map((value) =>
                panelRuntimeText(value).replace(/\s/g, ' ')
            );
        expect(shown()).toEqual(['2 hr 16 min', '29 min', '2 hr 16 min', '', 'about two hours', '']);
        try {
            await setLanguage('fr');
            expect(shown()).toEqual(['2 h 16 min', '29 min', '2 h 16 min', '', 'about two hours', '']);
            await setLanguage('ar');
            expect(shown()).toEqual(['2 س و16 د', '29 د', '2 س و16 د', '', 'about two hours', '']);
        } finally {
            await setLanguage('en');
        }
    });

    it('replaces generic provider episode titles with the metadata title', () => {
        const meta = { title: 'The Long Night' };
        const cases: [string, string][] = [
            ['', 'The Long Night'],
            ['S01 E03', 'The Long Night'],
            ['Harbour Lights s1e3', 'The Long Night'],
            ['Episode 3', 'The Long Night'],
            ['Ep. 3', 'The Long Night'],
            ['bölüm 3', 'The Long Night'],
            ['harbour lights', 'The Long Night'],
            ['A Storm Comes', 'A Storm Comes'],
            ['Episode of the Year', 'Episode of the Year']
        ];
        for (const [title, shown] of cases)
            expect(episodeTitle(episode(1, 3, title), meta, 'Harbour Lights', 'Episode'), title).toBe(shown);
        // Without metadata a generic title stays, and a missing one becomes the number.
        expect(episodeTitle(episode(1, 3, 'S01E03'), null, 'X', 'Episode')).toBe('S01E03');
        expect(episodeTitle(episode(1, 3, ''), null, 'X', 'Episode')).toBe('Episode 3');
    });
});

describe('resume and the episode to continue with', () => {
    it('resumes a film only between 10 seconds and 95 %', () => {
        const cases: [number, number, number | null][] = [
            [3_000_000, 6_000_000, 3000],
            [5_760_000, 6_000_000, null],
            [10_000, 6_000_000, null],
            [10_001, 6_000_000, 10.001],
            [60_000, 0, null]
        ];
        for (const [progressMs, durationMs, start] of cases)
            expect(resumeSeconds({ progressMs, durationMs }), `${progressMs}/${durationMs}`).toBe(start);
        expect(resumeSeconds(null)).toBe(null);
    });

    // Seasons "2" and "10" are keyed as text: the numeric order puts 10 last.
    const episodes = {
        '10': [episode(10, 1)],
        '2': [episode(2, 1), episode(2, 2)]
    };

    it('chooses by the newest watch entry', () => {
        const cases: [string, WatchRow[], string, number | null, boolean][] = [
            ['nothing watched', [], 'e2-1', null, false],
            ['half watched', [watched('e2-2', 600_000, 1_200_000, 5)], 'e2-2', 600, true],
            ['finished', [watched('e2-1', 1_190_000, 1_200_000, 5)], 'e2-2', null, false],
            ['last one finished', [watched('e10-1', 1_190_000, 1_200_000, 5)], 'e10-1', null, true],
            ['unknown episode', [watched('gone', 600_000, 1_200_000, 5)], 'e2-1', null, false],
            [
                'newest decides',
                [watched('e2-1', 600_000, 1_200_000, 1), watched('e2-2', 1_190_000, 1_200_000, 9)],
                'e10-1',
                null,
                false
            ]
        ];
        for (const [what, history, id, start, hasEntry] of cases) {
            const choice = continueEpisode(episodes, history)!;
            expect([choice.episode.id, choice.start, !!choice.entry], what).toEqual([id, start, hasEntry]);
        }
        expect(continueEpisode({}, [])).toBe(null);
    });

    it('opens the season of the wanted episode, else of the last watched, else the first', () => {
        const history = [watched('e10-1', 1, 2, 3)];
        expect(shownSeason(episodes, 'e2-2', history)).toBe('2');
        expect(shownSeason(episodes, null, history)).toBe('10');
        expect(shownSeason(episodes, 'gone', [])).toBe('2');
        expect(shownSeason({}, null, [])).toBe(null);
    });
});
