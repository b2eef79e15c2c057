import { describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(async () => null),
    listen: vi.fn(async () => () => {})
}));
vi.mock('$app/state', () => ({ page: { url: new URL('http://page.test/movies') } }));
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));

import type { Movie } from '$lib/commands/catalogue';
import type { GroupCount } from '$lib/commands/library';
import { MOVIE_SORTS, movieSubtitle } from '$lib/library/title-browse';
import { app } from '$lib/stores/app.svelte';
import { render, settle, stubLayout, unmountAfterEach } from '../mount-for-tests';
import TitleBrowser from './TitleBrowser.svelte';

unmountAfterEach();
stubLayout();

const film = (id: number, name: string) =>
    ({ id, name, coverUrl: null, isFavorite: false, releaseDate: '2020', genre: 'Drama' }) as unknown as Movie;
const FILMS = [film(1, 'First Film'), film(2, 'Second Film'), film(3, 'Third Film')];

describe('the title grid', () => {
    // The grid is drawn from the opening's count: drawn sooner, it filled itself, was emptied
    // again by that count and went back to its top, undoing a scroll made in between.
    it('asks for its titles once, after the genres and the count, and draws them', async () => {
        app.activeId = 1;
        let giveGenres: (genres: GroupCount[]) => void = () => {};
        const api = {
            genres: vi.fn(() => new Promise<GroupCount[]>((resolve) => (giveGenres = resolve))),
            count: vi.fn(async () => FILMS.length),
            query: vi.fn(async () => FILMS)
        };
        const target = render(TitleBrowser as never, {
            kind: 'vod',
            api,
            sorts: MOVIE_SORTS,
            titleKey: 'nav.movies',
            allKey: 'movies.all',
            memory: 'movies-test',
            route: '/movies',
            subtitle: movieSubtitle
        });
        await settle();
        expect(api.query).not.toHaveBeenCalled();
        expect(target.querySelector('.poster')).toBeNull();

        giveGenres([{ name: 'Drama', count: 3 }]);
        await settle();
        expect(api.count).toHaveBeenCalledTimes(1);
        expect(api.query).toHaveBeenCalledTimes(1);
        // Without a measured box the grid draws its first rows only.
        expect(target.querySelector('.poster .title')?.textContent).toBe('First Film');
    });
});
