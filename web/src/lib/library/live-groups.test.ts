import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({ ...(await importOriginal<object>()), invoke: vi.fn() }));

import { invoke } from '$lib/bridge';
import { app } from '$lib/stores/app.svelte';
import { settings } from '$lib/stores/settings.svelte';
import {
    countLiveChannels,
    foldText,
    liveChannelQuery,
    liveContextFor,
    loadLiveGroups,
    orderByNames,
    type LiveGroup
} from './live-groups';

const invokeMock = vi.mocked(invoke);

const GROUPS = [
    { name: 'News', count: 5 },
    { name: 'Movies', count: 7 },
    { name: 'XXX Night', count: 2 },
    { name: 'Sports', count: 3 }
];

function core(answers: Record<string, unknown>) {
    invokeMock.mockImplementation((async (name: string) => {
        const answer = answers[name];
        if (answer instanceof Error) throw answer.message;
        return answer ?? null;
    }) as never);
}

beforeEach(() => {
    app.activeId = 1;
    app.prefs = {};
    app.knownGroups = { live: [], vod: [], series: [] };
    settings.current = { ...settings.current, showAdult: false };
});

describe('loadLiveGroups', () => {
    it('lists All, Favourites and History, then the visible groups in the user order; All counts only those', async () => {
        core({ channel_groups: GROUPS });
        app.prefs = { hidden_live_categories: ['Movies'], live_category_order: ['Sports'] };
        const groups = await loadLiveGroups();
        expect(groups.map((group) => [group.key, group.count])).toEqual([
            // The list of All leaves the hidden Movies and XXX Night out, and so does its count.
            [null, 8],
            ['__fav', 0],
            ['__recent', 0],
            ['Sports', 3],
            ['News', 5]
        ]);
        // XXX Night is hidden by its name, once the store has learnt the playlist's groups.
        expect(app.knownGroups.live).toEqual(['News', 'Movies', 'XXX Night', 'Sports']);
    });

    it('hides adult-named groups of another playlist even when its preferences do not list them', async () => {
        core({ channel_groups: GROUPS, prefs_get_all: new Error('sqlite: busy') });
        const context = await liveContextFor(2);
        expect(context).toEqual({ playlistId: 2, hidden: [], order: [] });
        const groups = await loadLiveGroups(context);
        expect(groups.slice(3).map((group) => group.key)).toEqual(['News', 'Movies', 'Sports']);
        expect(app.knownGroups.live).toEqual([]);
    });
});

describe('liveChannelQuery', () => {
    const all: LiveGroup = { key: null, name: 'All', count: 0 };
    const fav: LiveGroup = { key: '__fav', name: 'Favourites', count: 0, special: 'fav' };
    const history: LiveGroup = { key: '__recent', name: 'History', count: 0, special: 'recent' };
    const news: LiveGroup = { key: 'News', name: 'News', count: 5 };

    it('sends the hidden groups only for All, and History always by recency', () => {
        app.prefs = { hidden_live_categories: ['Movies'] };
        const options = { search: '  bbc ', sort: 'name' as const, offset: 300, limit: 300 };
        const cases: [LiveGroup, object][] = [
            [all, { group: null, favoritesOnly: false, recentOnly: false, sort: 'name', hiddenGroups: ['Movies'] }],
            [fav, { group: null, favoritesOnly: true, recentOnly: false, sort: 'name', hiddenGroups: [] }],
            [history, { group: null, favoritesOnly: false, recentOnly: true, sort: 'recent', hiddenGroups: [] }],
            [news, { group: 'News', favoritesOnly: false, recentOnly: false, sort: 'name', hiddenGroups: [] }]
        ];
        for (const [group, expected] of cases)
            expect(liveChannelQuery(group, options), String(group.key)).toEqual({
                playlistId: 1,
                search: 'bbc',
                offset: 300,
                limit: 300,
                ...expected
            });
        expect(liveChannelQuery(all, { search: '   ' })?.search).toBe(null);
        expect(liveChannelQuery(all, {}, { playlistId: 2, hidden: ['XXX'], order: [] })).toMatchObject({
            playlistId: 2,
            hiddenGroups: ['XXX']
        });
    });

    it('caps the History count at 60', async () => {
        core({ channels_count_q: 500 });
        const query = liveChannelQuery(history, {})!;
        expect(await countLiveChannels(history, query)).toBe(60);
        expect(await countLiveChannels(news, query)).toBe(500);
    });
});

describe('category helpers', () => {
    it('folds accents and case, and puts ordered names first keeping the others as they came', () => {
        expect(foldText('Café ÉTÉ')).toBe('cafe ete');
        expect(orderByNames(['News', 'Movies', 'Sports'], ['Sports'], (name) => name)).toEqual([
            'Sports',
            'News',
            'Movies'
        ]);
    });
});
