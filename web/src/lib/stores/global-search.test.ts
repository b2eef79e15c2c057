import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn()
}));

import { invoke } from '$lib/bridge';
import { app } from './app.svelte';
import { globalSearch as search } from './global-search.svelte';

const invokeMock = vi.mocked(invoke);

// Answers each query with one row named after the search, after `delays[search]` ms.
function core(delays: Record<string, number> = {}) {
    const calls: string[] = [];
    invokeMock.mockImplementation((async (name: string, args: { query: { search: string } }) => {
        calls.push(name);
        const text = args.query.search;
        await new Promise((resolve) => setTimeout(resolve, delays[text] ?? 0));
        return [{ id: 1, name: `${name} ${text}` }];
    }) as never);
    return calls;
}

beforeEach(() => {
    vi.useFakeTimers();
    app.playlists = [{ id: 4, name: 'TV', url: 'http://a/tv.m3u' }];
    app.activeId = 4;
    search.close();
});

afterEach(() => vi.useRealTimers());

describe('global search', () => {
    it('asks from two characters, 180 ms after the last keystroke, and drops a late older answer', async () => {
        const calls = core({ ne: 500, new: 0 });
        search.input('n');
        await vi.advanceTimersByTimeAsync(1000);
        expect(calls).toEqual([]);

        search.input('ne');
        await vi.advanceTimersByTimeAsync(180);
        expect(calls).toEqual(['channels_query', 'vod_query', 'series_query']);
        // A newer input while the older answers are still on their way.
        search.input('new');
        await vi.advanceTimersByTimeAsync(1000);
        expect(search.open).toBe(true);
        expect(search.channels.map((channel) => channel.name)).toEqual(['channels_query new']);
    });

    it('asks only for channels on a live-only playlist, and Escape empties everything', async () => {
        app.playlists = [{ id: 4, name: 'TV', url: 'http://a/tv.m3u', liveOnly: true }];
        const calls = core();
        search.input(' bbc ');
        await vi.advanceTimersByTimeAsync(200);
        expect(calls).toEqual(['channels_query']);
        expect([search.open, search.movies, search.series]).toEqual([true, [], []]);
        search.close();
        expect([search.open, search.text]).toEqual([false, '']);
    });
});
