import { flushSync } from 'svelte';
import { describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn(async () => () => {})
}));

import type { MetaSearchResult } from '$lib/commands/meta';
import { DEFAULT_SETTINGS } from '$lib/settings/defaults';
import { scriptedCore as core } from '$lib/stores/scripted-core';
import { settings } from '$lib/stores/settings.svelte';
import { keyedCandidates } from '$lib/stores/title-match.svelte';
import { render, stubLayout, unmountAfterEach } from '../mount-for-tests';
import MatchDialog from './MatchDialog.svelte';

unmountAfterEach();

stubLayout();

const result = (title: string, extra: Partial<MetaSearchResult> = {}): MetaSearchResult => ({
    title,
    originalTitle: null,
    year: 2019,
    overview: null,
    poster: null,
    tmdb: null,
    imdb: null,
    source: 'cinemeta',
    ...extra
});

// What a service may answer: one title listed twice, and two titles without ids under one name.
const REPEATED = [
    result('Iron Mask', { tmdb: 501, source: 'tmdb' }),
    result('Iron Mask', { tmdb: 501, source: 'tmdb', year: 2020 }),
    result('Journey'),
    result('Journey', { year: 1999 }),
    result('Journey#2')
];

describe('match dialog candidates', () => {
    it('gives every candidate a key of its own, keeping the plain key for the first of each', () => {
        expect(keyedCandidates(REPEATED).map((entry) => entry.key)).toEqual([
            '501:tmdb',
            '501:tmdb#2',
            'Journey:cinemeta',
            'Journey:cinemeta#2',
            'Journey#2:cinemeta'
        ]);
        const keys = keyedCandidates([...REPEATED, result('Journey:cinemeta#2')]).map((entry) => entry.key);
        expect(new Set(keys).size).toBe(keys.length);
    });

    it('draws a search answer that names one title twice, every entry of it', async () => {
        settings.current = { ...DEFAULT_SETTINGS, metaSource: 'tmdb' };
        core({ meta_search: () => REPEATED });
        render(MatchDialog as never, { kind: 'movie', id: 7, query: 'Iron Mask', onchanged: () => {}, onclose: () => {} });
        for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
        flushSync();
        const titles = [...document.querySelectorAll('.candidate .title b')].map((element) => element.textContent);
        expect(titles).toEqual(['Iron Mask', 'Iron Mask', 'Journey', 'Journey', 'Journey#2']);
    });
});
