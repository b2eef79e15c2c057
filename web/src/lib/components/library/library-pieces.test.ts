import { flushSync } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import { render, unmountAfterEach } from '../mount-for-tests';
import CategoryRail from './CategoryRail.svelte';
import ListToolbar from './ListToolbar.svelte';
import PosterCard from './PosterCard.svelte';

unmountAfterEach();

const names = (target: Element) => [...target.querySelectorAll('.cat .name')].map((element) => element.textContent);

function type(input: HTMLInputElement, value: string) {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
}

describe('CategoryRail', () => {
    const groups = [
        { name: 'News', count: 5 },
        { name: 'Movies', count: 1200 },
        { name: 'Café', count: 2 },
        { name: 'Sports', count: 3 }
    ];

    it('puts ordered names first, leaves hidden ones out, and filters by folded name', () => {
        const target = render(CategoryRail as never, {
            title: 'Genres',
            all: 'All films',
            groups,
            hidden: ['Café'],
            order: ['Sports']
        });
        expect(names(target)).toEqual(['All films', 'Favourites', 'History', 'Sports', 'News', 'Movies']);
        expect(target.querySelector('.cat:nth-child(6) .count')?.textContent).toBe('1,200');

        type(target.querySelector('input')!, ' MOV ');
        expect(names(target)).toEqual(['Movies']);
        type(target.querySelector('input')!, 'cafe');
        expect(names(target)).toEqual([]);
        expect(target.querySelector('.none')?.textContent).toBe('No categories match');
    });

    it('finds an accented name from a plain filter', () => {
        const target = render(CategoryRail as never, { title: 'Genres', all: 'All', groups });
        type(target.querySelector('input')!, 'cafe');
        expect(names(target)).toEqual(['Café']);
    });
});

describe('ListToolbar', () => {
    it('reports the search once, 220 ms after the last keystroke', () => {
        vi.useFakeTimers();
        const onsearch = vi.fn();
        const target = render(ListToolbar as never, { sorts: ['default', 'name'], onsearch });
        const input = target.querySelector('input')!;
        for (const text of ['b', 'bb', 'bbc']) {
            type(input, text);
            vi.advanceTimersByTime(200);
        }
        expect(onsearch).not.toHaveBeenCalled();
        vi.advanceTimersByTime(20);
        expect(onsearch).toHaveBeenCalledTimes(1);
    });
});

describe('PosterCard', () => {
    it('falls back to the second picture, then to the first letter of the title', () => {
        const target = render(PosterCard as never, {
            title: 'arrival',
            image: 'https://img.example/a.jpg',
            fallback: 'https://img.example/b.jpg'
        });
        const picture = () => target.querySelector('img')?.getAttribute('src') ?? null;
        expect(picture()).toContain(encodeURIComponent('https://img.example/a.jpg'));
        target.querySelector('img')!.dispatchEvent(new Event('error'));
        flushSync();
        expect(picture()).toContain(encodeURIComponent('https://img.example/b.jpg'));
        target.querySelector('img')!.dispatchEvent(new Event('error'));
        flushSync();
        expect([picture(), target.querySelector('.letter')?.textContent]).toEqual([null, 'A']);

        const bare = render(PosterCard as never, { title: 'zebra', image: null });
        expect(bare.querySelector('.letter')?.textContent).toBe('Z');
    });
});
