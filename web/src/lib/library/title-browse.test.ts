import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '$lib/i18n/i18n.svelte';
import { movieSubtitle, seriesSubtitle, startState, titleQuery } from './title-browse';

const remembered = { genre: 'Drama', favOnly: true, histOnly: false, sort: 'rating' as const };

describe('title browse', () => {
    afterEach(() => setLanguage('en'));

    it.each([
        // The address wins over the memory, and then nothing is restored.
        ['?sort=recently-added', { genre: null, favOnly: false, histOnly: false, sort: 'recently-added', index: null }],
        ['?genre=Kids&fav=1', { genre: 'Kids', favOnly: true, histOnly: false, sort: 'rating', index: null }],
        // A sort that is no key falls back to the remembered one.
        ['?sort=loudest', { genre: null, favOnly: false, histOnly: false, sort: 'rating', index: null }],
        ['', { ...remembered, index: 40 }]
    ])('opening with %j', (search, expected) => {
        expect(startState(new URLSearchParams(search), remembered, 40)).toEqual(expected);
    });

    it('falls back to the default sort, and takes a remembered year on either screen', () => {
        expect(startState(new URLSearchParams(''), { sort: 'bogus' as never }, undefined).sort).toBe('default');
        expect(startState(new URLSearchParams(''), null, undefined)).toEqual({
            genre: null,
            favOnly: false,
            histOnly: false,
            sort: 'default',
            index: null
        });
        expect(startState(new URLSearchParams(''), { sort: 'year' }, undefined).sort).toBe('year');
    });

    it('drops the genre under a flag and sends hidden genres only when no genre is selected', () => {
        const hidden = ['Adult'];
        const state = { genre: 'Drama', favOnly: true, histOnly: false, sort: 'name' as const };
        expect(titleQuery(1, state, '  ', hidden, 0)).toMatchObject({ genre: null, hiddenGenres: [], search: null });
        expect(titleQuery(1, { ...state, genre: null }, ' sky ', hidden, 200)).toMatchObject({
            genre: null,
            favoritesOnly: true,
            hiddenGenres: hidden,
            search: 'sky',
            offset: 200,
            limit: 200
        });
        expect(titleQuery(1, { ...state, favOnly: false }, '', hidden, 0)).toMatchObject({ genre: 'Drama', hiddenGenres: [] });
    });

    it('writes the line under a poster', () => {
        // Parts apart, each shown in its own direction under the poster.
        expect(movieSubtitle({ releaseDate: '2024-05-01', rating: '7.8' })).toEqual(['2024', '★ 7.8']);
        expect(movieSubtitle({ releaseDate: null, rating: null })).toEqual([]);
    });

    it.each([
        ['en', 7.9, 12, '★ 7.9 · 12 episodes'],
        ['en', null, 2, '2 episodes'],
        ['en', null, 1, '1 episode'],
        ['en', null, 0, ''],
        ['ar', null, 2, 'حلقتان'],
        ['ar', null, 3, '3 حلقات'],
        ['ar', null, 11, '11 حلقةً'],
        ['ar', null, 1, 'حلقة واحدة'],
        ['de', 8, 1, '★ 8 · 1 Folge']
    ])('counts a series\' episodes in the page language (%s, %s, %s)', async (language, rating, episodeCount, line) => {
        await setLanguage(language);
        expect(seriesSubtitle({ rating, episodeCount }).join(' · ')).toBe(line);
    });
});
