import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn()
}));

import { invoke } from '$lib/bridge';
import type { TitleVariant } from '$lib/commands/meta';
import { DEFAULT_SETTINGS } from '$lib/settings/defaults';
import { app } from './app.svelte';
import { settings } from './settings.svelte';
import { sortVariants, titleVersions } from './title-versions.svelte';

const variant = (id: number, tag: string | null): TitleVariant => ({
    id,
    name: `${tag ?? ''} Film`,
    tag,
    category: null,
    coverUrl: null,
    year: null,
    rating: null,
    episodeCount: null,
    isFavorite: false,
    lastWatched: null
});

let calls: { name: string; args: Record<string, unknown> }[] = [];
let visits: [string, boolean][] = [];

function core(variants: TitleVariant[] | 'fail') {
    calls = [];
    vi.mocked(invoke).mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
        calls.push({ name, args });
        if (name === 'title_variants') return variants === 'fail' ? Promise.reject('db') : variants;
        return null;
    }) as never);
}

beforeEach(() => {
    settings.current = { ...DEFAULT_SETTINGS, language: 'de', versionTag: null };
    app.playlists = [{ id: 4, name: 'TV', url: 'http://a/tv.m3u' }];
    app.activeId = 4;
    app.prefs = { hidden_vod_categories: ['Kids'], hidden_series_categories: ['News'] };
    visits = [];
    titleVersions.navigate = (path, replace) => visits.push([path, replace]);
    titleVersions.close();
});

describe('version order', () => {
    it('puts the chosen tag first, then the language, English, other tags and none', () => {
        const list = [variant(1, null), variant(2, 'FR'), variant(3, 'EN'), variant(4, 'GER'), variant(5, 'DE'), variant(6, 'AR'), variant(7, 'FR')];
        const order = (versionTag: string | null, language: string) =>
            sortVariants(list, versionTag, language).map((item) => item.id);
        expect(order(null, 'de')).toEqual([5, 4, 3, 6, 2, 7, 1]);
        expect(order('FR', 'de')).toEqual([2, 7, 5, 4, 3, 6, 1]);
        expect(order(null, 'en')).toEqual([3, 6, 5, 2, 7, 4, 1]);
    });
});

describe('opening a title', () => {
    it('offers the versions of a title that has several, with the hidden groups of its kind', async () => {
        core([variant(9, 'EN'), variant(3, 'DE')]);
        await titleVersions.open('movie', 9);
        expect(calls[0]).toEqual({ name: 'title_variants', args: { kind: 'movie', id: 9, hidden: ['Kids'] } });
        expect(titleVersions.picker).toMatchObject({ kind: 'movie', id: 9, replace: false });
        expect(titleVersions.picker!.list.map((item) => item.id)).toEqual([3, 9]);
        expect(visits).toEqual([]);
    });

    it('goes straight to the page with one version, on failure, or when no choice is asked', async () => {
        for (const answer of [[variant(9, 'EN')], 'fail'] as const) {
            core(answer as TitleVariant[] | 'fail');
            await titleVersions.open('series', 9);
        }
        settings.current = { ...settings.current, askVersion: false };
        core([variant(9, 'EN'), variant(3, 'DE')]);
        await titleVersions.open('movie', 9);
        expect(calls).toEqual([]);
        expect(visits).toEqual([
            ['/series/9', false],
            ['/series/9', false],
            ['/movies/9', false]
        ]);
        expect(titleVersions.picker).toBe(null);
    });

    it('remembers the chosen tag and replaces the page only for another version', async () => {
        core([]);
        const list = [variant(9, 'EN'), variant(3, 'DE')];
        titleVersions.show('movie', 9, list);
        titleVersions.choose(list[0]);
        expect(visits).toEqual([]);
        titleVersions.show('movie', 9, list);
        titleVersions.choose(list[1]);
        expect(visits).toEqual([['/movies/3', true]]);
        expect(settings.current.versionTag).toBe('DE');
        expect(titleVersions.picker).toBe(null);
    });
});
