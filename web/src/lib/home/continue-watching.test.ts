import { describe, expect, it } from 'vitest';
import type { WatchRow } from '$lib/commands/watch';
import { isFinished, nextEpisode, playOrder, resumeSeconds } from './continue-watching';

const row = (episodeId: string | null, watchedAt: number, progressMs: number, durationMs: number): WatchRow => ({
    id: watchedAt,
    watchedAt,
    progressMs,
    durationMs,
    episodeId
});

describe('resume position', () => {
    it.each([
        ['no entry', null, null],
        ['unknown length', { progressMs: 600_000, durationMs: 0 }, null],
        ['at 5 seconds', { progressMs: 5_000, durationMs: 600_000 }, null],
        ['at exactly 10 seconds', { progressMs: 10_000, durationMs: 600_000 }, null],
        ['just past 10 seconds', { progressMs: 10_001, durationMs: 600_000 }, 10.001],
        ['half way', { progressMs: 300_000, durationMs: 600_000 }, 300],
        ['just under 95 %', { progressMs: 569_999, durationMs: 600_000 }, 569.999],
        ['at 95 %', { progressMs: 570_000, durationMs: 600_000 }, null],
        ['past the end', { progressMs: 700_000, durationMs: 600_000 }, null]
    ])('%s', (_, entry, expected) => {
        expect(resumeSeconds(entry)).toBe(expected);
    });

    it('counts an entry as finished from 95 % of a known length', () => {
        expect(isFinished({ progressMs: 95, durationMs: 100 })).toBe(true);
        expect(isFinished({ progressMs: 94, durationMs: 100 })).toBe(false);
        expect(isFinished({ progressMs: 95, durationMs: 0 })).toBe(false);
    });
});

describe('next episode', () => {
    const episodes = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];

    it.each([
        ['without history, the first', [], 'a'],
        ['an unfinished episode, itself', [row('b', 5, 1_000, 100_000)], 'b'],
        ['a finished episode, the one after it', [row('b', 5, 96_000, 100_000)], 'c'],
        ['the last episode finished, itself again', [row('c', 5, 100_000, 100_000)], 'c'],
        ['an episode no longer listed, the first', [row('zz', 5, 1_000, 100_000)], 'a'],
        ['a finished episode of unknown length, itself', [row('b', 5, 96_000, 0)], 'b'],
        [
            'the latest watched entry decides, whatever the order',
            [row('a', 9, 99_000, 100_000), row('c', 3, 1_000, 100_000), row('b', 7, 1_000, 100_000)],
            'b'
        ]
    ])('%s', (_, entries, expected) => {
        expect(nextEpisode(episodes, entries as WatchRow[])?.id).toBe(expected);
    });

    it('is none for a series without episodes', () => {
        expect(nextEpisode([], [row('a', 1, 1, 1)])).toBeNull();
    });

    it('plays seasons in numeric order', () => {
        const order = playOrder({ '10': ['s10e1'], '2': ['s2e1', 's2e2'], '1': ['s1e1'] });
        expect(order).toEqual(['s1e1', 's2e1', 's2e2', 's10e1']);
    });
});
