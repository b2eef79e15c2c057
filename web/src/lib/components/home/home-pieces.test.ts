import { createRawSnippet, flushSync } from 'svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { render, unmountAfterEach } from '../mount-for-tests';
import type { HomeItem } from '$lib/commands/meta';
import HeroCarousel from './HeroCarousel.svelte';
import PosterRow from './PosterRow.svelte';

unmountAfterEach();

const item = (id: number, title: string, extra: Partial<HomeItem> = {}): HomeItem => ({
    kind: 'movie',
    item: { id, playlistId: 1, name: `EN: ${title}`, coverUrl: null, genre: null, rating: null, isFavorite: false, lastWatched: null },
    meta: {
        id,
        kind: 'movie',
        found: true,
        title,
        year: 2001,
        rating: 7.46,
        votes: 10,
        genres: ['28'],
        poster: null,
        backdrop: `http://img/${id}.jpg`,
        overview: `About ${title}.`,
        popularity: null
    },
    logo: null,
    ...extra
});

describe('HeroCarousel', () => {
    beforeEach(() => {
        vi.useFakeTimers();
        // jsdom has no layout: the hero counts as on screen.
        vi.stubGlobal('IntersectionObserver', undefined);
    });

    const hero = (items: HomeItem[]) =>
        render(HeroCarousel as never, {
            items,
            ratingLabel: 'TMDB',
            genreNames: () => ['Action', 'Drama', 'Comedy', 'War'],
            onplay: vi.fn(),
            onmore: vi.fn()
        });
    const shown = (target: Element) => target.querySelector('.content .title')?.textContent;
    const tick = () => {
        vi.advanceTimersByTime(9000);
        flushSync();
    };

    it('shows the current title with its facts and moves on every 9 seconds, wrapping', () => {
        const target = hero([item(1, 'One'), item(2, 'Two'), item(3, 'Three')]);
        expect(shown(target)).toBe('One');
        const facts = [...target.querySelector('.facts')!.children].map((fact) => fact.textContent?.trim());
        expect(facts).toEqual(['TMDB 7.5', '2001', '·', 'Action', '·', 'Drama', '·', 'Comedy', 'Movies']);
        expect(target.querySelectorAll('.hero-dot')).toHaveLength(3);
        vi.advanceTimersByTime(8999);
        flushSync();
        expect(shown(target)).toBe('One');
        vi.advanceTimersByTime(1);
        flushSync();
        expect(shown(target)).toBe('Two');
        tick();
        tick();
        expect(shown(target)).toBe('One');
    });

    it('holds while the pointer is over it and goes to the title of a clicked dot', () => {
        const target = hero([item(1, 'One'), item(2, 'Two'), item(3, 'Three')]);
        const section = target.querySelector('.hero')!;
        section.dispatchEvent(new MouseEvent('mouseenter'));
        tick();
        expect(shown(target)).toBe('One');
        section.dispatchEvent(new MouseEvent('mouseleave'));
        tick();
        expect(shown(target)).toBe('Two');
        (target.querySelectorAll('.hero-dot')[2] as HTMLElement).click();
        flushSync();
        expect(shown(target)).toBe('Three');
        expect(target.querySelectorAll('.backdrop.shown')).toHaveLength(1);
    });

    it('has no dots and stays put with one title', () => {
        const target = hero([item(1, 'One')]);
        tick();
        expect(shown(target)).toBe('One');
        expect(target.querySelector('.hero-dot')).toBeNull();
    });

    it('shows the logo, and the title once the logo fails', () => {
        const target = hero([item(1, 'One', { logo: 'data:image/png;base64,AAAA' })]);
        const logo = target.querySelector('img.logo') as HTMLImageElement;
        expect(logo.alt).toBe('One');
        expect(shown(target)).toBeUndefined();
        logo.dispatchEvent(new Event('error'));
        flushSync();
        expect(target.querySelector('img.logo')).toBeNull();
        expect(shown(target)).toBe('One');
    });

    it('offers play for a movie only, and more info as the main action of a series', () => {
        const series = item(2, 'Show', { kind: 'series' });
        const target = hero([series]);
        const buttons = [...target.querySelectorAll('.actions button')];
        expect(buttons.map((button) => [button.textContent?.trim(), button.classList.contains('primary')])).toEqual([
            ['More info', true]
        ]);
    });
});

describe('PosterRow', () => {
    const card = createRawSnippet((name: () => string) => ({ render: () => `<span class="card">${name()}</span>` }));

    it('draws nothing without items or an empty text', () => {
        const target = render(PosterRow as never, { title: 'Row', items: [], item: card, seeAll: '/all' });
        expect(target.innerHTML.replace(/<!---->/g, '')).toBe('');
    });

    it('draws its items and a see-all link only when it has items', () => {
        const full = render(PosterRow as never, { title: 'Row', items: ['a', 'b'], item: card, seeAll: '/all' });
        expect([...full.querySelectorAll('.card')].map((element) => element.textContent)).toEqual(['a', 'b']);
        expect(full.querySelector('.see-all')?.textContent?.trim()).toMatch(/›$/);

        const empty = render(PosterRow as never, { title: 'Row', items: [], item: card, seeAll: '/all', emptyText: 'None yet' });
        expect(empty.querySelector('.see-all')).toBeNull();
        expect(empty.querySelector('p')?.textContent).toBe('None yet');
    });
});
