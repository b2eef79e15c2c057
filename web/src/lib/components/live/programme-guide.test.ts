import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn(async () => () => {})
}));

import { invoke } from '$lib/bridge';
import type { Channel, Programme } from '$lib/commands/library';
import { currentFocus, focusElement, installFocusModel } from '$lib/focus/focus';
import { player } from '$lib/player/controller.svelte';
import { toasts } from '$lib/stores/toasts.svelte';
import { render, settle, unmountAfterEach } from '../mount-for-tests';
import ProgrammeGuide from './ProgrammeGuide.svelte';

unmountAfterEach();

const MINUTE = 60_000;
const NOW = Date.now();
const withCatchup = { id: 7, playlistId: 1, name: 'Seven', tvgId: 'seven.tv', catchup: 'default' } as Channel;
const withoutCatchup = { ...withCatchup, id: 8, name: 'Eight', tvgId: 'eight.tv', catchup: null } as Channel;

const programme = (id: number, start: number, end: number, title: string): Programme => ({
    id,
    channelTvgId: 'seven.tv',
    title,
    description: null,
    startTime: start,
    endTime: end,
    category: null
});
const PAST = programme(1, NOW - 90 * MINUTE, NOW - 30 * MINUTE, 'Morning Show');
const ON_NOW = programme(2, NOW - 30 * MINUTE, NOW + 30 * MINUTE, 'Noon News');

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

beforeAll(() => {
    Element.prototype.scrollIntoView = () => {};
    window.scrollTo = () => {};
    installFocusModel();
});
beforeEach(() => (toasts.items = []));
afterEach(() => {
    player.now = null;
    player.view = 'hidden';
    player.cu = null;
});

describe('ProgrammeGuide', () => {
    it('says there is no programme information once an empty answer is in, and while the guide fails', async () => {
        core({ epg_range: [] });
        const target = render(ProgrammeGuide as never, { channel: withoutCatchup, clock: NOW });
        expect(target.querySelector('.empty')?.textContent).toBe('Loading…');
        await settle();
        expect(target.querySelector('.empty')?.textContent).toBe('No programme information');

        core({ epg_range: new Error('sqlite: busy') });
        const failing = render(ProgrammeGuide as never, { channel: withCatchup, clock: NOW });
        await settle();
        expect(failing.querySelector('.empty')?.textContent).toBe('No programme information');
    });

    it('offers past programmes of a catch-up channel from their start, and plays one through its archive address', async () => {
        const calls = core({ epg_range: [ON_NOW, PAST], catchup_url: 'http://tv.test/archive/seven.ts' });
        const target = render(ProgrammeGuide as never, { channel: withCatchup, clock: NOW });
        await settle();
        const buttons = [...target.querySelectorAll<HTMLButtonElement>('.play-past')];
        expect(buttons.map((button) => button.getAttribute('aria-label'))).toEqual(['Watch this programme from the start']);
        expect(buttons[0].closest('.programme')?.textContent).toContain('Morning Show');
        // The programme on now keeps its LIVE badge and no play button.
        expect(target.querySelector('.programme.now .play-past')).toBeNull();
        expect(target.querySelector('.programme.now .badge')?.textContent).toBe('LIVE');

        buttons[0].click();
        await settle();
        expect(calls.find((call) => call.name === 'catchup_url')?.args).toEqual({
            channelId: 7,
            start: PAST.startTime,
            end: PAST.endTime
        });
        expect(player.now).toMatchObject({
            kind: 'live',
            channel: { id: 7 },
            catchup: { title: 'Morning Show', start: PAST.startTime, end: PAST.endTime }
        });
        // Playing the programme does not also open its description.
        expect(target.querySelector('.description')).toBeNull();
    });

    it.each([
        ['answers nothing', null],
        ['fails', new Error('guide: no archive')]
    ])('shows that catch-up is not available when the archive address %s', async (_what, answer) => {
        core({ epg_range: [PAST], catchup_url: answer });
        const target = render(ProgrammeGuide as never, { channel: withCatchup, clock: NOW });
        await settle();
        target.querySelector<HTMLButtonElement>('.play-past')!.click();
        await settle();
        expect(toasts.items.map((toast) => [toast.text, toast.kind])).toEqual([
            ["Catch-up isn't available for this programme", 'error']
        ]);
        expect(player.now).toBeNull();
    });

    it('has no play button on a channel without catch-up', async () => {
        core({ epg_range: [{ ...PAST, channelTvgId: 'eight.tv' }] });
        const target = render(ProgrammeGuide as never, { channel: withoutCatchup, clock: NOW });
        await settle();
        expect(target.querySelector('.programme.past')).not.toBeNull();
        expect(target.querySelector('.play-past')).toBeNull();
    });

    it('reaches the play button from its programme with the gamepad and presses it', async () => {
        const calls = core({ epg_range: [PAST], catchup_url: 'http://tv.test/archive/seven.ts' });
        const target = render(ProgrammeGuide as never, { channel: withCatchup, clock: NOW });
        await settle();
        // jsdom lays nothing out: the row's two buttons side by side.
        const place = (element: Element, left: number, width: number) =>
            ((element as HTMLElement).getBoundingClientRect = () =>
                ({ left, top: 10, width, height: 40, right: left + width, bottom: 50, x: left, y: 10 }) as DOMRect);
        place(document.body, 0, 1000);
        place(target.querySelector('.expand')!, 0, 300);
        place(target.querySelector('.play-past')!, 310, 32);

        let pressed: number[] = [];
        const pad = {
            index: 0,
            connected: true,
            axes: [0, 0],
            get buttons() {
                return Array.from({ length: 16 }, (_, index) => ({ pressed: pressed.includes(index) }));
            }
        };
        const frames: FrameRequestCallback[] = [];
        vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
        Object.defineProperty(navigator, 'getGamepads', { configurable: true, value: () => [pad] });
        const poll = (buttons: number[]) => {
            pressed = buttons;
            for (const frame of frames.splice(0)) frame(performance.now());
        };
        try {
            window.dispatchEvent(new Event('gamepadconnected'));
            focusElement(target.querySelector('.expand')!);
            poll([15]); // the first press shows the focus
            poll([]);
            poll([15]); // right: onto the play button
            poll([]);
            expect(currentFocus()?.classList.contains('play-past')).toBe(true);
            poll([0]); // A presses it
            poll([]);
            await settle();
            expect(calls.some((call) => call.name === 'catchup_url')).toBe(true);
            expect(player.now).toMatchObject({ catchup: { title: 'Morning Show' } });
        } finally {
            pressed = [];
            Object.defineProperty(navigator, 'getGamepads', { configurable: true, value: () => [] });
            for (const frame of frames.splice(0)) frame(performance.now());
            vi.unstubAllGlobals();
        }
    });
});
