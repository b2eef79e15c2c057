import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn(async () => () => {})
}));
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$lib/player/play', () => ({ play: vi.fn(), setInlineBounds: vi.fn() }));
vi.mock('$lib/player/controller.svelte', () => ({ player: { playEpisode: vi.fn(), now: null, view: 'hidden' } }));

import { goto } from '$app/navigation';
import { invoke } from '$lib/bridge';
import type { ContinueEntry } from '$lib/commands/watch';
import { currentFocus, focusElement, installFocusModel } from '$lib/focus/focus';
import { player } from '$lib/player/controller.svelte';
import { play } from '$lib/player/play';
import { app } from '$lib/stores/app.svelte';
import { toasts } from '$lib/stores/toasts.svelte';
import { render, settle, unmountAfterEach } from '../mount-for-tests';
import HistoryScreen from './HistoryScreen.svelte';

unmountAfterEach();

const row = (id: number, extra: Partial<ContinueEntry['history']> = {}) => ({
    id,
    watchedAt: Date.now() - 3_600_000,
    progressMs: 160_000,
    durationMs: 6_000_000,
    episodeId: null,
    ...extra
});
const MOVIE: ContinueEntry = {
    history: row(1),
    vod: { id: 11, name: 'Iron Mask', coverUrl: null, streamUrl: 'http://tv.test/movie/11.mp4', releaseDate: '2019' } as never
};
const SERIES: ContinueEntry = {
    history: row(2, { episodeId: 'e2', progressMs: 1000 }),
    series: { id: 22, name: 'Harbour Lights', coverUrl: null } as never
};
const CHANNEL: ContinueEntry = {
    history: row(3, { progressMs: 0, durationMs: 0 }),
    channel: { id: 33, name: 'Alpha News', groupName: 'News', logoUrl: null, streamUrl: 'http://tv.test/live/33.ts' } as never
};

type Answer = unknown | ((args: Record<string, unknown>) => unknown);
function core(answers: Record<string, Answer>) {
    const calls: { name: string; args: Record<string, unknown> }[] = [];
    vi.mocked(invoke).mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
        calls.push({ name, args });
        const answer = answers[name];
        if (answer instanceof Error) throw answer.message;
        return typeof answer === 'function' ? answer(args) : (answer ?? null);
    }) as never);
    return calls;
}

const card = (target: HTMLElement, title: string) =>
    [...target.querySelectorAll<HTMLButtonElement>('.poster')].find((button) => button.title === title)!;
const disc = (target: HTMLElement, title: string) => card(target, title).parentElement!.querySelector<HTMLElement>('.play')!;

beforeEach(() => {
    app.activeId = 1;
    toasts.items = [];
    vi.mocked(play).mockClear();
    vi.mocked(goto).mockClear();
    vi.mocked(player.playEpisode).mockClear();
});

describe('History screen', () => {
    it('resumes a movie from where it was left, by a click on its card or its play disc', async () => {
        core({ watch_continue: [MOVIE, SERIES, CHANNEL] });
        const target = render(HistoryScreen as never, {});
        await settle();
        card(target, 'Iron Mask').click();
        disc(target, 'Iron Mask').click();
        expect(vi.mocked(play).mock.calls).toEqual([[{ vod: MOVIE.vod, start: 160 }], [{ vod: MOVIE.vod, start: 160 }]]);
        expect(goto).not.toHaveBeenCalled();
    });

    it("opens a series' page at its episode, and plays its next episode from the play disc", async () => {
        const episodes = { '1': [{ id: 'e1', title: 'One' }, { id: 'e2', title: 'Two' }, { id: 'e3', title: 'Three' }] };
        const calls = core({
            watch_continue: [MOVIE, SERIES, CHANNEL],
            series_detail: { series: { id: 22, name: 'Harbour Lights' }, info: { episodes }, urls: { e2: 'http://tv.test/e2.mp4' } },
            watch_series_history: [row(2, { episodeId: 'e2', progressMs: 1_200_000, durationMs: 2_400_000 })]
        });
        const target = render(HistoryScreen as never, {});
        await settle();
        card(target, 'Harbour Lights').click();
        expect(goto).toHaveBeenCalledWith('/series/22?episode=e2');

        vi.mocked(goto).mockClear();
        disc(target, 'Harbour Lights').click();
        await settle();
        expect(calls.filter((call) => call.name === 'series_detail').map((call) => call.args)).toEqual([
            { id: 22, refresh: false }
        ]);
        const [series, episode, , url, start] = vi.mocked(player.playEpisode).mock.calls[0];
        expect([series.id, episode.id, url, start]).toEqual([22, 'e2', 'http://tv.test/e2.mp4', 1200]);
        expect(goto).not.toHaveBeenCalled();
    });

    it("reaches a series' play disc from its card with Down, and plays the next episode with Enter", async () => {
        const realBox = Element.prototype.getBoundingClientRect;
        Element.prototype.getBoundingClientRect = () =>
            ({ left: 0, top: 0, width: 100, height: 40, right: 100, bottom: 40, x: 0, y: 0 }) as DOMRect;
        Element.prototype.scrollIntoView = () => {};
        installFocusModel();
        try {
            const calls = core({ watch_continue: [SERIES], series_detail: null, watch_series_history: [] });
            const target = render(HistoryScreen as never, {});
            await settle();
            const key = (name: string) =>
                (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
            focusElement(card(target, 'Harbour Lights'));
            key('ArrowDown'); // shows the focus on the card
            key('ArrowDown');
            expect(currentFocus()).toBe(disc(target, 'Harbour Lights'));
            key('Enter');
            await settle();
            expect(calls.map((call) => call.name)).toContain('series_detail');
            key('ArrowUp');
            expect(currentFocus()).toBe(card(target, 'Harbour Lights'));
        } finally {
            Element.prototype.getBoundingClientRect = realBox;
        }
    });

    it("opens the series' page when it has no episode to play, and when the series cannot be read", async () => {
        core({
            watch_continue: [SERIES],
            series_detail: { series: { id: 22, name: 'Harbour Lights' }, info: { episodes: {} }, urls: {} },
            watch_series_history: []
        });
        const target = render(HistoryScreen as never, {});
        await settle();
        disc(target, 'Harbour Lights').click();
        await settle();
        expect(goto).toHaveBeenCalledWith('/series/22');

        core({ watch_continue: [SERIES], series_detail: new Error('no such series'), watch_series_history: [] });
        vi.mocked(goto).mockClear();
        disc(target, 'Harbour Lights').click();
        await settle();
        expect(toasts.items.map((toast) => toast.text)).toEqual(['no such series']);
        expect(goto).toHaveBeenCalledWith('/series/22');
        expect(player.playEpisode).not.toHaveBeenCalled();
    });

    it('draws every entry in a cell of one width, posters at their own size, a channel with its group', async () => {
        core({ watch_continue: [MOVIE, SERIES, CHANNEL] });
        const target = render(HistoryScreen as never, {});
        await settle();
        expect([...target.querySelectorAll<HTMLElement>('.poster-card')].map((poster) => poster.style.width)).toEqual([
            '160px',
            '160px'
        ]);
        expect(target.querySelector('.card .now')?.textContent).toBe('News');
        expect(target.querySelectorAll('.entry').length).toBe(3);
    });
});
