import { flushSync } from 'svelte';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn(async () => () => {})
}));

import { invoke } from '$lib/bridge';
import { currentFocus, installFocusModel, isKeyboardMode } from '$lib/focus/focus';
import { formatDate, formatTime } from '$lib/i18n/format';
import { setLanguage, setLanguageLoaderForTesting } from '$lib/i18n/i18n.svelte';
import { player } from '$lib/player/controller.svelte';
import { registerPlaybackServices } from '$lib/player/services';
import type { PlayerChannel } from '$lib/player/items';
import { installOverlayKeys } from '$lib/player/overlay-keys';
import { DEFAULT_SETTINGS } from '$lib/settings/defaults';
import { app } from '$lib/stores/app.svelte';
import { registerRecordingServices } from '$lib/stores/recordings.svelte';
import { settings } from '$lib/stores/settings.svelte';
import { render, unmountAfterEach } from '../mount-for-tests';
import PlayerOverlay from './PlayerOverlay.svelte';

// The words as read: the marks that keep each part in its own direction left out.
const plain = (text: string | null | undefined) => (text ?? '').replace(/[\u2066-\u2069]/g, '');

unmountAfterEach();

const invokeMock = vi.mocked(invoke);

// A playlist with a large "Sports" group, a small "News" group, a hidden group and three
// favourites spread over both.
const channelAt = (group: string, n: number): PlayerChannel => ({
    id: group === 'Sports' ? 1000 + n : 2000 + n,
    name: `${group} ${n}`,
    streamUrl: `http://tv.test/${group}/${n}.ts`,
    playlistId: 1,
    groupName: group,
    // One logo the picture cache answers with a 404.
    logoUrl: group === 'News' && n === 3 ? 'http://tv.test/logo/missing.png' : null
});
const SPORTS = Array.from({ length: 700 }, (_, n) => channelAt('Sports', n + 1));
const NEWS = Array.from({ length: 5 }, (_, n) => channelAt('News', n + 1));
const FAVOURITES = [SPORTS[9], NEWS[2], SPORTS[499]];

// Copies of "News 2" as `backup_sources` answers them: one exact in another playlist, a similar
// name there, and a copy in the channel's own playlist.
const backupSource = (playlistId: number, id: number, name: string, extra: object = {}) => ({
    playlistId,
    playlistName: playlistId === 1 ? 'Home list' : 'Backup list',
    id,
    name,
    group: 'News',
    quality: null,
    lang: null,
    year: null,
    score: 1,
    exact: true,
    samePlaylist: playlistId === 1,
    streamUrl: `http://backup.test/${id}.ts`,
    image: null,
    ...extra
});
const SOURCES = [
    backupSource(1, 2102, 'News 2 HD', { quality: 'HD' }),
    backupSource(2, 3002, 'News 2'),
    backupSource(2, 3003, 'News 2 Extra', { exact: false, score: 0.6 })
];

type Call = { name: string; args: Record<string, unknown> };
let calls: Call[] = [];

function core() {
    calls = [];
    invokeMock.mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
        calls.push({ name, args });
        switch (name) {
            case 'player_create':
                return 7;
            case 'player_get_property':
                return null;
            case 'channel_groups':
                return [
                    { name: 'News', count: NEWS.length },
                    { name: 'Sports', count: SPORTS.length },
                    { name: 'Secret', count: 1 }
                ];
            case 'prefs_get_all':
                return {};
            case 'backup_sources':
                return SOURCES;
            case 'backup_playlists':
                return [
                    { id: 2, name: 'Backup list', status: 'ok', live: 3, movies: 0, series: 0 },
                    { id: 6, name: 'Old list', status: 'expired', live: 0, movies: 0, series: 0 }
                ];
            case 'epg_now_next':
                return {};
            case 'channels_query': {
                const query = args.query as { group?: string | null; favoritesOnly?: boolean; offset: number; limit: number };
                const all = query.favoritesOnly
                    ? FAVOURITES
                    : query.group === 'Sports'
                      ? SPORTS
                      : query.group === 'News'
                        ? NEWS
                        : [...NEWS, ...SPORTS];
                return all.slice(query.offset, query.offset + (query.limit || all.length));
            }
            default:
                return null;
        }
    }) as never);
}

const loads = () => calls.filter((call) => call.name === 'player_load').map((call) => call.args.url);
const pauses = () => calls.filter((call) => call.name === 'player_set_property' && call.args.name === 'pause');

function press(key: string) {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    (document.activeElement ?? document.body).dispatchEvent(event);
    flushSync();
    return event;
}

async function settle(rounds = 20) {
    for (let i = 0; i < rounds; i++) await new Promise((resolve) => setTimeout(resolve, 0));
    flushSync();
}

// The overlay playing `channel`, started from the group `groupKey`, in `view`.
async function playing(channel: PlayerChannel, view: 'fullscreen' | 'inline' | 'mini', groupKey?: string | null) {
    player.id = 7;
    player.now = { kind: 'live', channel };
    player.liveGroupKey = groupKey;
    player.view = view;
    player.paused = false;
    player.loadError = null;
    player.reconnecting = false;
    player.opened = true;
    if (view === 'inline') player.inlineBounds = { x: 10, y: 10, width: 320, height: 180 };
    const target = render(PlayerOverlay as never, {});
    await settle();
    calls = [];
    return target;
}

const realBox = Element.prototype.getBoundingClientRect;
beforeAll(() => {
    // jsdom lays nothing out: every element gets a box, so the focus model sees it.
    Element.prototype.getBoundingClientRect = () =>
        ({ left: 0, top: 0, width: 100, height: 40, right: 100, bottom: 40, x: 0, y: 0 }) as DOMRect;
    Element.prototype.scrollIntoView = () => {};
    window.scrollTo = () => {};
    globalThis.ResizeObserver ??= class {
        observe() {}
        unobserve() {}
        disconnect() {}
    } as never;
    window.requestAnimationFrame ??= (callback) => setTimeout(() => callback(0), 0) as never;
    // As the root layout does, before anything else listens for keys.
    installOverlayKeys();
    installFocusModel();
});
afterAll(() => {
    Element.prototype.getBoundingClientRect = realBox;
});

beforeEach(() => {
    core();
    settings.current = { ...DEFAULT_SETTINGS, timeFormat: '24h' };
    app.activeId = 1;
    app.prefs = { hidden_live_categories: ['Secret'] };
    // Start each test outside keyboard mode, as after a mouse press.
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
});
afterEach(() => {
    player.view = 'hidden';
    player.now = null;
    player.id = null;
});

describe('full view keys', () => {
    it('acts once per key: arrows zap without moving a focus, Space pauses once', async () => {
        await playing(NEWS[1], 'fullscreen', 'News');
        const overlay = document.querySelector('.player-overlay')!;
        expect(overlay.hasAttribute('data-focus-layer') && overlay.hasAttribute('data-focus-passive')).toBe(true);

        press('ArrowDown');
        await settle();
        expect(loads()).toEqual([NEWS[2].streamUrl]);
        expect(currentFocus()).toBeNull();

        press(' ');
        press(' ');
        expect(pauses()).toHaveLength(2);
    });

    it('steps a visible focus through the controls with Tab, also from a slider, and Space presses it', async () => {
        await playing(NEWS[1], 'fullscreen', 'News');
        const overlay = document.querySelector('.player-overlay')!;
        // The volume slider holds the browser's focus after the pointer used it.
        overlay.querySelector<HTMLInputElement>('input[type=range]')!.focus();
        const tab = press('Tab');
        expect(tab.defaultPrevented).toBe(true);
        const first = currentFocus()!;
        expect([isKeyboardMode(), overlay.contains(first), first.classList.contains('focused')]).toEqual([true, true, true]);

        press('Tab');
        const second = currentFocus()!;
        expect(second).not.toBe(first);
        expect([overlay.contains(second), second.classList.contains('focused')]).toEqual([true, true]);
        const back = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, bubbles: true, cancelable: true });
        document.body.dispatchEvent(back);
        expect([back.defaultPrevented, currentFocus()]).toEqual([true, first]);

        const pressed = vi.fn((event: Event) => event.preventDefault());
        first.addEventListener('click', pressed);
        press(' ');
        expect([pressed.mock.calls.length, pauses().length]).toEqual([1, 0]);
    });

    it('pauses with Space once the controls hid, rather than pressing the button Tab had reached', async () => {
        settings.current = { ...settings.current, controlsHideSeconds: 0.05 };
        await playing(NEWS[1], 'fullscreen', 'News');
        for (let i = 0; i < 4; i++) press('Tab');
        const next = currentFocus()!;
        expect(next.dataset.tip).toBe('Next channel');

        for (let waited = 0; player.controlsVisible && waited < 10000; waited += 20)
            await new Promise((resolve) => setTimeout(resolve, 20));
        flushSync();
        expect(player.controlsVisible).toBe(false);
        expect([currentFocus(), next.classList.contains('focused')]).toEqual([null, false]);

        press(' ');
        await settle();
        expect([pauses().length, loads()]).toEqual([1, []]);
        // The next Tab shows the ring again, on the first control.
        press('Tab');
        expect(currentFocus()?.classList.contains('focused')).toBe(true);
    });

    it('lets the arrows move inside an open menu, which is a layer above the player', async () => {
        await playing(NEWS[1], 'fullscreen', 'News');
        (document.querySelector('button[data-tip="Settings"]') as HTMLButtonElement).click();
        flushSync();
        const menu = document.querySelector('.menu')!;
        expect(menu.querySelector('header strong')?.textContent).toBe('Settings');
        press('ArrowDown');
        press('ArrowDown');
        await settle();
        expect(loads()).toEqual([]);
        expect(menu.contains(currentFocus())).toBe(true);
    });

    it('gives Enter one meaning: the channel list, or Retry once the stream failed', async () => {
        await playing(NEWS[1], 'fullscreen', 'News');
        const retry = vi.spyOn(player, 'retryNow').mockResolvedValue();
        press('Enter');
        expect(document.querySelector('.panel.channels.open')).not.toBeNull();
        press('Escape');
        flushSync();
        expect(document.querySelector('.panel.channels.open')).toBeNull();
        player.loadError = 'loading failed';
        flushSync();
        press('Enter');
        expect(retry).toHaveBeenCalledTimes(1);
        expect(document.querySelector('.panel.channels.open')).toBeNull();
    });

    it('draws each channel of the panel with its logo, or its letters when the logo fails or is missing', async () => {
        await playing(NEWS[1], 'fullscreen', 'News');
        press('Enter');
        await settle();
        const logos = () =>
            [...document.querySelectorAll('.panel.channels .row > .logo')].map((logo) =>
                logo.querySelector('img') ? 'img' : logo.textContent
            );
        expect(logos()).toEqual(['Ne', 'Ne', 'img', 'Ne', 'Ne']);
        document.querySelector('.panel.channels .row .logo img')!.dispatchEvent(new Event('error'));
        flushSync();
        expect(logos()).toEqual(['Ne', 'Ne', 'Ne', 'Ne', 'Ne']);
    });

    it('opens the Sources menu with B and with its button, and B closes it', async () => {
        await playing(NEWS[1], 'fullscreen', 'News');
        press('b');
        await settle();
        const text = (selector: string) => [...document.querySelectorAll(selector)].map((node) => node.textContent!.trim());
        expect(text('.menu header strong')).toEqual(['Sources']);
        expect(text('.menu .group')).toEqual(['Backup list', 'Other copies in Home list']);
        expect(text('.menu .source .name')).toEqual(['This stream', 'News 2', 'News 2 Extra', 'News 2 HD']);
        expect(text('.menu .skipped')).toEqual(['Not searched: Old list (account expired)']);
        press('B');
        expect(document.querySelector('.menu')).toBeNull();
        (document.querySelector('[data-tip="Sources (B)"]') as HTMLButtonElement).click();
        flushSync();
        expect(text('.menu header strong')).toEqual(['Sources']);
    });

    it("shows the load gate's refusal in the page language, the core's text kept", async () => {
        await playing(NEWS[1], 'fullscreen', 'News');
        const refusal =
            "This address cannot be played: only network streams and the player's own downloads and recordings can be opened";
        player.loadError = refusal;
        try {
            await setLanguage('ar');
            flushSync();
            expect(document.querySelector('.error-box .error-text')?.textContent).toMatch(/^لا يمكن تشغيل هذا العنوان/);
            await setLanguage('en');
            flushSync();
            expect(document.querySelector('.error-box .error-text')?.textContent).toMatch(/^This address can't be played/);
            expect(player.loadError).toBe(refusal);
        } finally {
            await setLanguage('en');
        }
    });

    it('lists the other sources under the error screen once nothing is left to switch to', async () => {
        await playing(NEWS[1], 'fullscreen', 'News');
        const { failover } = await import('$lib/stores/failover.svelte');
        failover.reset(player.now);
        await failover.load();
        failover.failover = { phase: 'searching' };
        player.loadError = 'loading failed';
        flushSync();
        expect(document.querySelector('.error-box')).toBeNull();
        expect(document.querySelector('.failover-notice')?.textContent?.trim()).toBe(
            'This stream stopped. Looking for it in your other playlists…'
        );
        failover.unopened = true;
        flushSync();
        expect(document.querySelector('.failover-notice')?.textContent?.trim()).toBe(
            "This stream didn't open. Looking for it in your other playlists…"
        );
        failover.failover = { phase: 'failed' };
        flushSync();
        const rows = [...document.querySelectorAll('.error-box .suggestion')].map((node) => plain(node.textContent).replace(/\s+/g, ' ').trim());
        expect(document.querySelector('.available-title')?.textContent).toBe('Also available in');
        expect(rows).toEqual(['Backup list News 2', 'News 2 HD This stream HD', 'Backup list News 2 Extra · Similar name']);
    });
});

describe('the record button', () => {
    it('records the channel that plays: its own stream, or the copy the player switched to', async () => {
        registerRecordingServices();
        await playing(NEWS[1], 'fullscreen', 'News');
        const { failover } = await import('$lib/stores/failover.svelte');
        const recorded = async () => {
            calls = [];
            (document.querySelector('button[data-tip="Record"]') as HTMLButtonElement).click();
            await settle();
            return calls.filter((call) => call.name === 'recording_add').map((call) => call.args.rec);
        };
        expect(await recorded()).toEqual([
            { channelId: NEWS[1].id, channelName: 'News 2', logoUrl: null, streamUrl: NEWS[1].streamUrl, title: null }
        ]);

        failover.reset(player.now);
        await failover.load();
        expect(await failover.use(SOURCES[1], true)).toBe(true);
        await settle();
        expect(await recorded()).toEqual([
            { channelId: 3002, channelName: 'News 2', logoUrl: null, streamUrl: 'http://backup.test/3002.ts', title: null }
        ]);
    });
});

describe('subtitle delay keys', () => {
    const delays = () =>
        calls.filter((call) => call.name === 'player_set_property' && call.args.name === 'sub-delay').map((call) => call.args.value);

    // libmpv reporting the delay back, as it does after each change.
    const reported = (value: unknown) => player.handle({ player: 7, type: 'property-change', name: 'sub-delay', value: value as never });

    // A film in the full view with an added subtitle selected.
    async function filmWithSubtitle() {
        await playing(NEWS[0], 'fullscreen', 'News');
        player.now = { kind: 'vod', vod: { id: 9, name: 'Film', streamUrl: 'http://tv.test/movie/9.mkv' } };
        player.tracks = [{ id: 1, type: 'sub', external: true, title: 'film.srt', selected: true }];
        player.handle({ player: 7, type: 'property-change', name: 'sid', value: 1 });
        flushSync();
    }

    // The subtitle set to a delay, as the menu sets it.
    async function at(delay: number) {
        await player.setSubDelay(delay);
        reported(delay);
        calls = [];
    }

    it('stops at ±30 s and flashes the delay that is set', async () => {
        const cases = [
            { from: 30, key: 'x', set: 30, flash: 'Subtitle delay +30.0 s' },
            { from: 29.95, key: 'X', set: 30, flash: 'Subtitle delay +30.0 s' },
            { from: -30, key: 'z', set: -30, flash: 'Subtitle delay -30.0 s' },
            { from: 0.05, key: 'Z', set: -0.05, flash: 'Subtitle delay -0.1 s' },
            { from: -0.1, key: 'x', set: 0, flash: 'Subtitle delay +0.0 s' }
        ];
        await filmWithSubtitle();
        for (const { from, key, set, flash } of cases) {
            await at(from);
            press(key);
            await settle();
            expect(delays(), `${from} ${key}`).toEqual([set]);
            expect(player.osd?.text, `${from} ${key}`).toBe(flash);
            reported(set);
        }
    });

    it('steps by exactly 0.1 s from the delay as it is, however fast the presses come', async () => {
        await filmWithSubtitle();
        await at(2.25);
        press('x');
        await settle();
        expect(delays()).toEqual([2.35]);
        reported(2.35);

        // libmpv reports none of the five changes before the last press.
        await at(0);
        for (let i = 0; i < 5; i++) press('x');
        await settle();
        expect(delays()).toEqual([0.1, 0.2, 0.3, 0.4, 0.5]);
        expect(player.osd?.text).toBe('Subtitle delay +0.5 s');
        // A report of an earlier value arriving late does not undo the run.
        reported(0.2);
        press('x');
        await settle();
        expect(delays().at(-1)).toBe(0.6);
    });
});

describe('volume steps', () => {
    const volumes = () =>
        calls.filter((call) => call.name === 'player_set_property' && call.args.name === 'volume').map((call) => call.args.value);
    const seeks = () => calls.filter((call) => call.name === 'player_command' && (call.args.args as string[])[0] === 'seek');
    // libmpv reporting the volume back, as it does after each change.
    const reported = (value: number) => player.handle({ player: 7, type: 'property-change', name: 'volume', value });

    it('steps by 5 from the level asked last, on the focused slider and by key, when a report comes late', async () => {
        player.volume = 100;
        await playing(NEWS[1], 'fullscreen', 'News');
        const slider = document.querySelector<HTMLInputElement>('.player-overlay input[type=range]')!;
        slider.focus();
        press('ArrowLeft');
        press('ArrowRight');
        await settle();
        // The report of the first step arrives after the second press and before the third.
        reported(95);
        flushSync();
        press('ArrowRight');
        await settle();
        expect(volumes()).toEqual([95, 100, 105]);
        expect(slider.value).toBe('105');
        // The player's own keys go on from the same level, not from the one reported.
        slider.blur();
        press('+');
        await settle();
        expect(volumes().at(-1)).toBe(110);
        reported(110);
        press('-');
        await settle();
        expect([volumes().at(-1), seeks()]).toEqual([105, []]);
    });
});

describe('full view gamepad', () => {
    it('reaches the bar buttons: the first press shows the focus in the player, the next activates it', async () => {
        const frames: FrameRequestCallback[] = [];
        const pad = { index: 0, connected: true, axes: [0, 0], buttons: Array.from({ length: 16 }, () => ({ pressed: false })) };
        const poll = () => frames.splice(0).forEach((frame) => frame(0));
        vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
        Object.defineProperty(navigator, 'getGamepads', { configurable: true, value: () => [pad] });
        try {
            await playing(NEWS[1], 'fullscreen', 'News');
            window.dispatchEvent(new Event('gamepadconnected'));
            const minimize = vi.spyOn(player, 'minimize').mockResolvedValue();
            for (const press of [true, false, true]) {
                pad.buttons[0].pressed = press;
                poll();
            }
            expect(document.querySelector('.player-overlay')!.contains(currentFocus())).toBe(true);
            expect(minimize).toHaveBeenCalledTimes(1);
        } finally {
            Object.defineProperty(navigator, 'getGamepads', { configurable: true, value: () => [] });
            poll();
            vi.unstubAllGlobals();
        }
    });
});

describe('keys of an overlay mounted after the screen', () => {
    // The overlay's code arrives after the first screen has added its own window listener; the
    // player must still take its keys first, and the screen see that it did.
    const cases: { view: 'fullscreen' | 'mini'; key: string; took: () => unknown; expected: unknown }[] = [
        { view: 'fullscreen', key: 'ArrowDown', took: () => loads(), expected: [NEWS[2].streamUrl] },
        { view: 'fullscreen', key: 'ArrowUp', took: () => loads(), expected: [NEWS[0].streamUrl] },
        { view: 'fullscreen', key: 'PageDown', took: () => loads(), expected: [NEWS[2].streamUrl] },
        { view: 'fullscreen', key: ' ', took: () => pauses().length, expected: 1 },
        { view: 'mini', key: 'm', took: () => calls.some((call) => call.args.name === 'mute'), expected: true }
    ];
    it.each(cases)('$view: $key acts once, moves no focus and reaches the screen already taken', async (c) => {
        const seen: boolean[] = [];
        const screen = (event: KeyboardEvent) => seen.push(event.defaultPrevented);
        window.addEventListener('keydown', screen);
        try {
            await playing(NEWS[1], c.view, 'News');
            press(c.key);
            await settle(40);
            expect(c.took()).toEqual(c.expected);
            expect(seen).toEqual([true]);
            expect(currentFocus()).toBeNull();
        } finally {
            window.removeEventListener('keydown', screen);
        }
    }, 30_000);
});

describe('compact player keys', () => {
    it('leaves Space to the focused control while the keyboard navigates, and pauses otherwise', async () => {
        await playing(NEWS[1], 'inline', 'News');
        press(' ');
        expect(pauses()).toHaveLength(1);
        press('ArrowDown');
        expect(isKeyboardMode()).toBe(true);
        press(' ');
        expect(pauses()).toHaveLength(1);
    });
});

describe('compact player pointer', () => {
    it('opens the full view from a click on the picture, not from a control', async () => {
        await playing(NEWS[1], 'inline', 'News');
        (document.querySelector('.compact-row button') as HTMLButtonElement).click();
        expect(player.view).toBe('inline');
        (document.querySelector('.compact') as HTMLElement).click();
        expect(player.view).toBe('fullscreen');
    });

    it('names what the mini player plays while it reconnects, outside the controls shown under the pointer', async () => {
        await playing(NEWS[1], 'mini', 'News');
        player.reconnecting = true;
        flushSync();
        const title = document.querySelector('.player-overlay .mini-title');
        expect(title?.textContent?.trim()).toBe('News 2');
        expect(title?.closest('.compact')).toBeNull();
        expect(document.querySelector('.waiting')?.textContent).toContain('Reconnecting');
    });
});

describe('waiting for the stream', () => {
    it('says it connects until the stream opened, its second try included, and reconnects only after', async () => {
        const cases = [
            { what: 'the first load', opened: false, reconnecting: false, text: 'Connecting…' },
            { what: 'the quick second try', opened: false, reconnecting: true, text: 'Connecting…' },
            { what: 'a retry of a stream that played', opened: true, reconnecting: true, text: 'Reconnecting…' }
        ];
        await playing(NEWS[1], 'fullscreen', 'News');
        player.coreIdle = true;
        for (const c of cases) {
            player.opened = c.opened;
            player.reconnecting = c.reconnecting;
            flushSync();
            expect(document.querySelector('.player-overlay .waiting')?.textContent?.trim(), c.what).toBe(c.text);
        }
    });
});

// The events of `count` presses of the left button in one place, as a browser sends them: the
// mouse events carry the click count, and a second press within the double-click time ends
// with a double click.
function clickAt(target: Element, count: number) {
    const at = { bubbles: true, cancelable: true, button: 0, clientX: 60, clientY: 30 };
    for (let n = 1; n <= count; n++) {
        target.dispatchEvent(new MouseEvent('pointerdown', at));
        target.dispatchEvent(new MouseEvent('mousedown', { ...at, detail: n }));
        target.dispatchEvent(new MouseEvent('pointerup', at));
        target.dispatchEvent(new MouseEvent('mouseup', { ...at, detail: n }));
        target.dispatchEvent(new MouseEvent('click', { ...at, detail: n }));
        flushSync();
    }
    if (count === 2) target.dispatchEvent(new MouseEvent('dblclick', { ...at, detail: 2 }));
    flushSync();
}

describe('clicks on the picture', () => {
    const realCapture = Element.prototype.setPointerCapture;
    beforeAll(() => {
        // jsdom has no pointer capture; the mini player's drag takes it on each press.
        Element.prototype.setPointerCapture = () => {};
    });
    afterAll(() => {
        Element.prototype.setPointerCapture = realCapture;
    });

    it('opens the full view from the small players without more; the full view pauses or toggles the window', async () => {
        // `presses`: the clicks of each press in turn (2: a double click), apart by more than
        // the double-click time.
        const cases: {
            view: 'mini' | 'inline' | 'fullscreen';
            presses: number[];
            doubleClickFullscreen: boolean;
            fullscreenCalls: unknown[];
            pauses: number;
        }[] = [
            // The press opens the full view under the pointer: its click, and the second half
            // of a double click, are the small player's. The next press is the full view's.
            { view: 'mini', presses: [1], doubleClickFullscreen: true, fullscreenCalls: [], pauses: 0 },
            { view: 'mini', presses: [2], doubleClickFullscreen: true, fullscreenCalls: [], pauses: 0 },
            { view: 'mini', presses: [1, 1], doubleClickFullscreen: true, fullscreenCalls: [], pauses: 1 },
            { view: 'mini', presses: [2, 2], doubleClickFullscreen: true, fullscreenCalls: [true], pauses: 0 },
            { view: 'inline', presses: [1], doubleClickFullscreen: true, fullscreenCalls: [], pauses: 0 },
            { view: 'inline', presses: [2], doubleClickFullscreen: true, fullscreenCalls: [], pauses: 0 },
            { view: 'inline', presses: [2, 2], doubleClickFullscreen: true, fullscreenCalls: [true], pauses: 0 },
            // On the full view a click pauses, and a double click sets the window to full
            // screen where the setting asks for it.
            { view: 'fullscreen', presses: [1], doubleClickFullscreen: true, fullscreenCalls: [], pauses: 1 },
            { view: 'fullscreen', presses: [2], doubleClickFullscreen: true, fullscreenCalls: [true], pauses: 0 },
            { view: 'fullscreen', presses: [2], doubleClickFullscreen: false, fullscreenCalls: [], pauses: 0 }
        ];
        const seen: object[] = [];
        for (const c of cases) {
            settings.current = { ...settings.current, clickToPause: true, doubleClickFullscreen: c.doubleClickFullscreen };
            player.isFullscreenWindow = false;
            const target = await playing(NEWS[1], c.view, 'News');
            for (const clicks of c.presses) {
                vi.useFakeTimers();
                try {
                    clickAt(target.querySelector('.player-overlay .surface')!, clicks);
                    // Past the wait for a second click, after which a single click pauses.
                    vi.advanceTimersByTime(1000);
                } finally {
                    vi.useRealTimers();
                }
                await settle();
            }
            const fullscreenCalls = calls.filter((call) => call.name === 'plugin:window|set_fullscreen').map((call) => call.args.value);
            seen.push({ ...c, view: player.view, fullscreenCalls, pauses: pauses().length });
            target.remove();
            player.view = 'hidden';
            flushSync();
        }
        player.isFullscreenWindow = false;
        // Each ends in the full view.
        expect(seen).toEqual(cases.map((c) => ({ ...c, view: 'fullscreen' })));
    });
});

describe('mini player corner', () => {
    it('sits in the lower corner where lines end unless the user dragged it to one', async () => {
        const { setLanguage } = await import('$lib/i18n/i18n.svelte');
        // jsdom's window is 1024 × 768 and the page has no sidebar here: 320 × 180, 20 from the edges.
        const cases: { language: string; stored: string | null; left: string; top: string }[] = [
            { language: 'en', stored: null, left: '684px', top: '568px' },
            { language: 'ar', stored: null, left: '20px', top: '568px' },
            { language: 'ar', stored: 'br', left: '684px', top: '568px' },
            { language: 'en', stored: 'tl', left: '20px', top: '20px' }
        ];
        try {
            for (const c of cases) {
                await setLanguage(c.language);
                if (c.stored) localStorage.setItem('vexa.miniCorner', c.stored);
                else localStorage.removeItem('vexa.miniCorner');
                const target = await playing(NEWS[1], 'mini', 'News');
                const region = target.querySelector<HTMLElement>('.player-overlay')!;
                expect([region.style.left, region.style.top], JSON.stringify(c)).toEqual([c.left, c.top]);
                target.remove();
            }
        } finally {
            localStorage.removeItem('vexa.miniCorner');
            await setLanguage('en');
        }
    });
});

describe('zapping in the started group', () => {
    const zap = async (from: PlayerChannel, groupKey: string | null | undefined, key: string) => {
        await playing(from, 'fullscreen', groupKey);
        press(key);
        await settle(40);
        return loads();
    };

    const cases: { from: PlayerChannel; group: string | null | undefined; key: string; to: PlayerChannel | null }[] = [
        { from: SPORTS[9], group: '__fav', key: 'ArrowDown', to: NEWS[2] },
        { from: NEWS[2], group: '__fav', key: 'ArrowUp', to: SPORTS[9] },
        { from: SPORTS[499], group: '__fav', key: 'ArrowDown', to: null },
        { from: SPORTS[449], group: 'Sports', key: 'ArrowDown', to: SPORTS[450] },
        { from: SPORTS[300], group: 'Sports', key: 'ArrowUp', to: SPORTS[299] },
        { from: SPORTS[599], group: 'Sports', key: 'PageDown', to: SPORTS[600] },
        { from: NEWS[4], group: null, key: 'ArrowDown', to: SPORTS[0] },
        { from: NEWS[0], group: undefined, key: 'ArrowUp', to: null },
        { from: NEWS[3], group: undefined, key: 'ArrowDown', to: NEWS[4] }
    ];
    it.each(cases)('from $from.name in group $group, $key plays the neighbour in that group', async ({ from, group, key, to }) => {
        expect(await zap(from, group, key)).toEqual(to ? [to.streamUrl] : []);
    }, 30_000);

    it('lists the live groups as the screens do, without hidden ones, on the started group', async () => {
        await playing(NEWS[2], 'fullscreen', '__fav');
        const select = document.querySelector('.panel.channels select') as HTMLSelectElement;
        const labels = [...select.options].map((option) => option.textContent);
        // All counts the listed groups only, as its list shows them: the hidden one is left out.
        expect(labels).toEqual(['All channels (705)', 'Favourites', 'History', 'News (5)', 'Sports (700)']);
        expect(select.options[select.selectedIndex].textContent).toBe('Favourites');
    });
});

describe('what the bars say', () => {
    beforeAll(() => {
        setLanguageLoaderForTesting('de', async () => ({
            'player.key_mute': 'Stumm',
            'live.catchup': 'Nachholen',
            'player.next': 'Danach',
            'player.off': 'Aus',
            'player.settings': 'Einstellungen'
        }));
    });
    afterAll(async () => {
        setLanguageLoaderForTesting('de', undefined);
        await setLanguage('en');
    });

    it('writes times by the time format and every text through the translations', async () => {
        await setLanguage('de');
        registerPlaybackServices({ catchupList: async () => [] });
        const start = new Date(2026, 11, 16, 19, 0).getTime();
        const end = new Date(2026, 11, 16, 20, 0).getTime();
        invokeMock.mockImplementation((async (name: string) => {
            if (name === 'epg_now_next')
                return { 'news.tv': { now: { title: 'Evening News', startTime: start, endTime: end }, next: { title: 'Weather' } } };
            if (name === 'channel_groups') return [];
            return null;
        }) as never);
        player.sleepAt = null;
        await playing({ ...NEWS[0], tvgId: 'news.tv', catchup: 'default' }, 'fullscreen', 'News');
        await settle();
        const subline = document.querySelector('.subline')?.textContent ?? '';
        // The programmes' titles read in their own direction, the times left to right.
        expect(subline).toBe(`\u2068Evening News\u2069 \u2066${formatTime(start)}–${formatTime(end)}\u2069 · Danach: \u2068Weather\u2069`);
        expect(subline).toContain('19:00–20:00');
        expect(document.querySelector('.bar.bottom .time')?.textContent?.trim()).toMatch(/^\d\d:\d\d$/);
        expect(document.querySelector('button[data-tip="Stumm (M)"]')).not.toBeNull();
        expect(document.querySelector('button[data-tip="Nachholen"]')).not.toBeNull();

        (document.querySelector('button[data-tip="Einstellungen"]') as HTMLButtonElement).click();
        flushSync();
        expect(document.querySelector('.menu header strong')?.textContent).toBe('Einstellungen');
        expect(document.querySelector('.menu')?.textContent).toContain('Aus');
    });

    it('dates a catch-up programme with the page formatters and names its channel', async () => {
        const start = new Date(2026, 11, 16, 18, 30).getTime();
        const end = new Date(2026, 11, 16, 19, 0).getTime();
        player.id = 7;
        player.now = { kind: 'live', channel: NEWS[0], catchup: { title: 'Evening News', start, end } };
        player.view = 'fullscreen';
        render(PlayerOverlay as never, {});
        await settle();
        expect(document.querySelector('.title')?.textContent).toBe('\u2068News 1\u2069 · \u2068Evening News\u2069');
        expect(document.querySelector('.subline')?.textContent).toBe(`\u2068${formatDate(start)}\u2069 · \u2068\u206618:30–19:00\u2069\u2069`);
    });

    it('shows a play button, not pause, once the stream has failed', async () => {
        await playing(NEWS[0], 'fullscreen', 'News');
        const button = () => document.querySelector('.bar.bottom .row button') as HTMLButtonElement;
        expect(button().dataset.tip).toBe('Pause (Space)');
        player.loadError = 'loading failed';
        flushSync();
        expect(button().dataset.tip).toBe('Play (Space)');
    });
});
