import { describe, expect, it } from 'vitest';
import type { SyncProgress } from '$lib/commands/library';
import { captionKeys, percentOf, retryText, stepsOf } from './load-steps';

const syncing = (running: string[], finished: string[], progress: number | null = null): SyncProgress => ({
    status: 'syncing',
    playlistId: 1,
    running,
    finished,
    progress
});

describe('load steps', () => {
    it('names the steps of each kind of playlist', () => {
        expect(stepsOf({ type: 'XTREAM', liveOnly: true })).toEqual(['connect', 'live']);
        expect(stepsOf({ type: 'XTREAM', liveOnly: false })).toEqual(['connect', 'live', 'vod', 'series']);
        expect(stepsOf({ type: 'M3U' })).toEqual(['download', 'parse', 'save']);
        expect(stepsOf(null)).toEqual(['download', 'parse', 'save']);
    });

    it.each([
        // A live-only login connected and loading its channels: (1 + 1/3) / 2.
        [['connect', 'live'], syncing(['live'], ['connect']), 67],
        // Reading at 40 %: (1 + 0.4) / 3, and a negative progress counts a third.
        [['download', 'parse', 'save'], syncing(['parse'], ['download'], 0.4), 47],
        [['download', 'parse', 'save'], syncing(['parse'], ['download'], -1), 44],
        // Only the reading step uses the progress; halves go up (0.5 % → 1 %).
        [['download', 'parse', 'save'], syncing(['download'], [], 0.9), 11],
        [['parse'], syncing(['parse'], [], 0.005), 1],
        [[], syncing([], []), 0]
    ] as const)('%j at %j stands at %i %%', (steps, state, percent) => {
        expect(percentOf(state, [...steps])).toBe(percent);
    });

    it('captions the running steps, else the next one', () => {
        const steps = stepsOf({ type: 'XTREAM' });
        expect(captionKeys(syncing(['vod', 'series'], ['connect', 'live']), steps)).toEqual([
            'syncui.step_vod',
            'syncui.step_series'
        ]);
        expect(captionKeys(syncing([], ['connect']), steps)).toEqual(['syncui.step_live']);
        expect(captionKeys(syncing([], steps), steps)).toEqual([]);
    });

    it('reads the retry line of a retrying phase only', () => {
        expect(retryText('HTTP 503 → Retrying (2/3)...')).toBe('Retrying (2/3)...');
        expect(retryText('Downloading → 40%')).toBeNull();
        expect(retryText(null)).toBeNull();
    });
});
