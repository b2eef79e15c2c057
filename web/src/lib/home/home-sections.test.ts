import { describe, expect, it } from 'vitest';
import { DEFAULT_HOME_ROWS, type HomeRows } from '$lib/settings/defaults';
import type { HomeRow } from '$lib/commands/meta';
import { emptyState, heroNext, pickCategories, splitRows, versionTagOf, type HomeContent } from './home-sections';

const row = (key: string): HomeRow => ({ key, kind: key.endsWith('series') ? 'series' : 'movie', items: [] });
const keys = (rows: HomeRow[]) => rows.map((r) => r.key);

describe('catalogue rows', () => {
    it('puts the trending rows on top and the rest after the channels', () => {
        const { top, other } = splitRows(
            ['trending_movies', 'trending_series', 'popular_movies', 'top_movies', 'top_series', 'new_movies'].map(row)
        );
        expect(keys(top)).toEqual(['trending_movies', 'trending_series']);
        expect(keys(other)).toEqual(['popular_movies', 'top_movies', 'top_series', 'new_movies']);
    });

    it('gives the top place to the popular rows without trending ones', () => {
        const { top, other } = splitRows(
            ['popular_movies', 'popular_series', 'featured_movies', 'featured_series', 'new_movies'].map(row)
        );
        expect(keys(top)).toEqual(['popular_movies', 'popular_series']);
        expect(keys(other)).toEqual(['featured_movies', 'featured_series', 'new_movies']);
    });
});

describe('category rows', () => {
    const names = ['Action', 'Kids', 'Comedy', 'Drama', 'Horror', 'Sci-Fi', 'War', 'Western'];

    it('leaves out hidden categories and keeps six', () => {
        expect(pickCategories(names, ['Kids'], [])).toEqual(['Action', 'Comedy', 'Drama', 'Horror', 'Sci-Fi', 'War']);
    });

    it('puts the ordered categories first and the rest after them as answered', () => {
        expect(pickCategories(names, [], ['Drama'])).toEqual(['Drama', 'Action', 'Kids', 'Comedy', 'Horror', 'Sci-Fi']);
        expect(pickCategories(names, ['Kids'], ['War', 'Kids', 'Comedy'], 4)).toEqual(['War', 'Comedy', 'Action', 'Drama']);
    });
});

describe('empty states', () => {
    const content: HomeContent = {
        hasPlaylist: true,
        loaded: true,
        syncing: false,
        continueCount: 0,
        recentCount: 0,
        favoriteCount: 0,
        categoryRowCount: 0,
        discoveryRowCount: 0,
        hasTitles: null
    };
    const off: HomeRows = {
        hero: false,
        continueWatching: false,
        recentChannels: false,
        favoriteChannels: false,
        discover: false,
        categories: false
    };

    it.each<[string, HomeRows, Partial<HomeContent>, string]>([
        ['no playlist, whatever else', off, { hasPlaylist: false, continueCount: 3 }, 'no-playlist'],
        ['every row switched off', off, { continueCount: 3 }, 'all-off'],
        ['not loaded yet', DEFAULT_HOME_ROWS, { loaded: false }, 'none'],
        ['nothing to show', DEFAULT_HOME_ROWS, {}, 'empty'],
        ['nothing to show while a load runs', DEFAULT_HOME_ROWS, { syncing: true }, 'syncing'],
        ['nothing to show, with films or series', DEFAULT_HOME_ROWS, { hasTitles: true }, 'empty'],
        ['a playlist of channels alone', DEFAULT_HOME_ROWS, { hasTitles: false }, 'no-titles'],
        ['a playlist of channels alone while a load runs', DEFAULT_HOME_ROWS, { hasTitles: false, syncing: true }, 'syncing'],
        ['a recent channel of a playlist of channels alone', DEFAULT_HOME_ROWS, { hasTitles: false, recentCount: 1 }, 'none'],
        ['a recent channel', DEFAULT_HOME_ROWS, { recentCount: 1 }, 'none'],
        ['a discovery row', DEFAULT_HOME_ROWS, { discoveryRowCount: 1 }, 'none'],
        ['only switched-off sections have something', { ...off, hero: true, categories: true }, { continueCount: 2, favoriteCount: 1 }, 'empty'],
        ['a category row switched on', { ...off, categories: true }, { categoryRowCount: 1 }, 'none']
    ])('%s', (_, rows, extra, expected) => {
        expect(emptyState(rows, { ...content, ...extra })).toBe(expected);
    });
});

describe('hero rotation', () => {
    const watch = { count: 3, pointerOver: false, focusInside: false, onScreen: true, pageVisible: true };

    it('moves on and wraps to the first', () => {
        expect([0, 1, 2].map((at) => heroNext(at, watch))).toEqual([1, 2, 0]);
    });

    it.each([
        ['one item', { count: 1 }],
        ['the pointer over it', { pointerOver: true }],
        ['the focus in it', { focusInside: true }],
        ['scrolled out of view', { onScreen: false }],
        ['the page hidden', { pageVisible: false }]
    ])('holds with %s', (_, change) => {
        expect(heroNext(0, { ...watch, ...change })).toBe(0);
    });
});

it.each([
    ['EN: The Matrix', 'EN'],
    ['[DE] Dark', 'DE'],
    ['(FR) Amélie', 'FR'],
    ['|NF| Show', 'NF'],
    ['  UK | Film', 'UK'],
    ['The Matrix', null],
    ['A: thing', null],
    ['ENGLISH: Film', null],
    ['4K: Film', null]
])('reads the version tag of %s', (name, tag) => {
    expect(versionTagOf(name)).toBe(tag);
});
