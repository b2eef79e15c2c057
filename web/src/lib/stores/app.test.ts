import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn()
}));

import { invoke, listen } from '$lib/bridge';
import { app, shownPlaylistsOf, type Playlist } from './app.svelte';
import { settings } from './settings.svelte';
import { toasts } from './toasts.svelte';

const invokeMock = vi.mocked(invoke);
const listenMock = vi.mocked(listen);
const handlers = new Map<string, (payload: unknown) => void>();

const DEMO: Playlist = { id: 1, name: 'Demo', url: 'vexa://demo' };
const NEWS: Playlist = { id: 3, name: 'News', url: 'http://a/news.m3u', lastSynced: 1 };
const FILMS: Playlist = { id: 7, name: 'Films', url: 'http://a/films.m3u', lastSynced: 1 };

type Answers = Record<string, unknown>;

// Answers by command (and settings key); records every call in order. An Error answer
// rejects with its message; a function answer is called with the arguments.
function core(answers: Answers) {
    const calls: string[] = [];
    invokeMock.mockImplementation((async (name: string, args?: Record<string, unknown>) => {
        const call = typeof args?.key === 'string' && name.startsWith('settings_') ? `${name} ${args.key}` : name;
        calls.push(call);
        const answer = answers[call];
        if (answer instanceof Error) throw answer.message;
        if (typeof answer === 'function') return answer(args);
        return answer ?? null;
    }) as never);
    return calls;
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
    app.ready = false;
    app.fatal = null;
    app.playlists = [];
    app.activeId = null;
    app.prefs = {};
    app.knownGroups = { live: [], vod: [], series: [] };
    app.sync = { status: 'idle' };
    settings.current = { ...settings.current, showAdult: false };
    listenMock.mockImplementation((async (name: string, handler: (payload: unknown) => void) => {
        handlers.set(name, handler);
        return () => {};
    }) as never);
});

afterEach(() => {
    invokeMock.mockReset();
    vi.useRealTimers();
});

describe('init', () => {
    it('runs its steps and follows the load and guide events', async () => {
        const calls = core({
            playlists_list: [NEWS, FILMS],
            'settings_get activePlaylistId': 7,
            prefs_get_all: { hidden_channels: ['u1'] },
            sync_state: { status: 'idle' },
            account_identity: { mac: 'AA:BB', deviceKey: 'K' }
        });
        await app.init();
        expect([app.ready, app.fatal, app.activeId, app.active?.name]).toEqual([true, null, 7, 'Films']);
        // The reads that need no other answer go out together, before the first answer.
        expect(calls).toEqual([
            'settings_get app',
            'playlists_list',
            'settings_get activePlaylistId',
            'sync_state',
            'plugin:window|set_theme',
            'prefs_get_all',
            'account_identity',
            'sync_check_due'
        ]);
        expect(app.hiddenChannels()).toEqual(['u1']);
        expect(app.identity).toEqual({ mac: 'AA:BB', deviceKey: 'K' });
        // The store follows the whole event surface, the device-sync ones included.
        expect([...handlers.keys()].sort()).toEqual([
            'account://refreshed',
            'epg://state',
            'sync-devices://applied',
            'sync-devices://prefs',
            'sync-devices://settings',
            'sync://state'
        ]);

        handlers.get('epg://state')!({ status: 'importing' });
        expect(app.epg.status).toBe('importing');
        // Every finished import that stored programmes says so; an empty one says nothing.
        handlers.get('epg://state')!({ status: 'done', programs: 0 });
        expect(toasts.items.map((toast) => toast.text)).not.toContain('TV guide ready');
        handlers.get('epg://state')!({ status: 'done', programs: 120 });
        expect(toasts.items.at(-1)).toMatchObject({ text: 'TV guide ready', kind: 'success' });
        // An ended load, failed or not, brings the playlists and preferences up to date.
        for (const status of ['done', 'error']) {
            calls.length = 0;
            handlers.get('sync://state')!({ status, playlistId: 7 });
            await flush();
            expect(app.sync.status).toBe(status);
            expect(calls, status).toEqual(['playlists_list', 'prefs_get_all']);
        }
    });

    it('tells the active playlist as soon as it is chosen, before its preferences are read', async () => {
        for (const [stored, chosen] of [
            [7, 7],
            [99, 3],
            [null, 3]
        ] as const) {
            const calls = core({
                playlists_list: [NEWS, FILMS],
                'settings_get activePlaylistId': stored,
                sync_state: { status: 'idle' }
            });
            await app.init((playlistId) => calls.push(`active ${playlistId}`));
            const order = calls.filter((call) => /^(active|prefs_get_all|settings_set|playlists_list)/.test(call));
            expect(order, String(stored)).toEqual([
                'playlists_list',
                `active ${chosen}`,
                ...(stored === chosen ? [] : ['settings_set activePlaylistId']),
                'prefs_get_all'
            ]);
            expect(app.activeId).toBe(chosen);
        }
        // Without playlists there is nothing to tell.
        const calls = core({ playlists_list: [], sync_state: { status: 'idle' } });
        await app.init((playlistId) => calls.push(`active ${playlistId}`));
        expect(calls.some((call) => call.startsWith('active'))).toBe(false);
    });

    it('starts loading an active playlist that was never loaded, without waiting or failing on it', async () => {
        const fresh = { ...NEWS, lastSynced: null };
        const calls = core({
            playlists_list: [fresh],
            'settings_get activePlaylistId': 3,
            sync_state: { status: 'idle' },
            sync_start: new Error('busy'),
            sync_check_due: new Error('busy')
        });
        await app.init();
        expect([app.ready, app.fatal]).toEqual([true, null]);
        expect(calls).toContain('sync_start');
    });

    it('holds the loads of the start back until it is told to go on', async () => {
        const calls = core({
            playlists_list: [{ ...NEWS, lastSynced: null }],
            'settings_get activePlaylistId': 3,
            sync_state: { status: 'idle' },
            sync_start: true
        });
        let goOn!: () => void;
        await app.init(undefined, new Promise<void>((resolve) => (goOn = resolve)));
        await flush();
        expect(app.ready).toBe(true);
        expect(calls.filter((call) => call === 'sync_start' || call === 'sync_check_due')).toEqual([]);
        goOn();
        await flush();
        expect(calls.filter((call) => call === 'sync_start' || call === 'sync_check_due').sort()).toEqual(['sync_check_due', 'sync_start']);
    });

    it('does not start again the load of an active playlist that just failed, until it is started anew', async () => {
        const fresh = { ...NEWS, lastSynced: null };
        const calls = core({
            playlists_list: [fresh],
            'settings_get activePlaylistId': 3,
            sync_state: { status: 'idle' },
            sync_start: true
        });
        await app.init();
        expect(calls.filter((call) => call === 'sync_start')).toHaveLength(1);
        calls.length = 0;
        handlers.get('sync://state')!({ status: 'error', playlistId: 3, message: 'Playlist not found. Check the URL.' });
        await flush();
        expect(calls).toEqual(['playlists_list', 'prefs_get_all']);
        // A load the user starts again (Retry) clears the mark; its failure marks it again.
        handlers.get('sync://state')!({ status: 'syncing', playlistId: 3 });
        handlers.get('sync://state')!({ status: 'idle' });
        await app.refreshPlaylists();
        expect(calls).toContain('sync_start');
    });

    it('does not load again a playlist whose load has just ended, on a list read before the end', async () => {
        // The list answers as it stood during the load: the playlist not loaded yet.
        const calls = core({
            playlists_list: [{ ...NEWS, lastSynced: null }],
            'settings_get activePlaylistId': 3,
            sync_state: { status: 'idle' },
            sync_start: true
        });
        await app.init();
        handlers.get('sync://state')!({ status: 'syncing', playlistId: 3 });
        calls.length = 0;
        handlers.get('sync://state')!({ status: 'done', playlistId: 3, live: 1, vod: 0, series: 0 });
        await flush();
        await app.refreshPlaylists();
        expect(calls.filter((call) => call === 'sync_start')).toEqual([]);
    });

    it('shows the playlists of a device-record refresh it did not ask for, and makes one active', async () => {
        const PANEL: Playlist = { id: 9, name: 'Panel', url: 'http://a/panel.m3u', lastSynced: null };
        let listed = [DEMO];
        const calls = core({
            playlists_list: () => listed,
            'settings_get activePlaylistId': 1,
            prefs_get_all: {},
            sync_state: { status: 'idle' },
            sync_start: true
        });
        await app.init();
        expect(app.active?.name).toBe('Demo');
        calls.length = 0;
        // The core's own refresh at start-up added a playlist from the web panel.
        listed = [DEMO, PANEL];
        handlers.get('account://refreshed')!(null);
        await flush();
        expect(app.shownPlaylists.map((p) => p.name)).toEqual(['Panel']);
        expect(app.activeId).toBe(9);
        expect(calls).toEqual(['playlists_list', 'settings_set activePlaylistId', 'prefs_get_all', 'sync_check_due', 'sync_start']);
    });

    it('replaces a stored active playlist that is gone or is the hidden demo, and stores the new choice', async () => {
        const cases = [
            { stored: 9, list: [NEWS], active: 3, saved: [3] },
            { stored: null, list: [FILMS], active: 7, saved: [7] },
            { stored: 1, list: [DEMO, FILMS], active: 7, saved: [7] },
            { stored: 1, list: [DEMO], active: 1, saved: [] },
            { stored: 9, list: [], active: null, saved: [] }
        ];
        for (const c of cases) {
            app.ready = false;
            const calls = core({
                playlists_list: c.list,
                'settings_get activePlaylistId': c.stored,
                sync_state: { status: 'idle' }
            });
            await app.init();
            const saved = invokeMock.mock.calls
                .filter(([name, args]) => name === 'settings_set' && (args as { key: string }).key === 'activePlaylistId')
                .map(([, args]) => (args as { value: unknown }).value);
            expect([app.activeId, saved], JSON.stringify(c)).toEqual([c.active, c.saved]);
            expect(calls.includes('prefs_get_all'), JSON.stringify(c)).toBe(c.active !== null);
            invokeMock.mockReset();
        }
    });

    it('ends with the core text of a failed required step and never becomes ready', async () => {
        const cases = [
            { step: 'settings_get app', rejection: 'sqlite: disk I/O error', text: 'sqlite: disk I/O error' },
            { step: 'playlists_list', rejection: { message: 'database is locked' }, text: 'database is locked' },
            { step: 'prefs_get_all', rejection: 'sqlite: no such table', text: 'sqlite: no such table' },
            { step: 'sync_state', rejection: 'state missing', text: 'state missing' }
        ];
        for (const c of cases) {
            core({ playlists_list: [NEWS], 'settings_get activePlaylistId': 3, sync_state: { status: 'idle' } });
            const answer = invokeMock.getMockImplementation()!;
            invokeMock.mockImplementation((async (name: string, args?: { key?: string }) => {
                if ((args?.key && name === 'settings_get' ? `${name} ${args.key}` : name) === c.step) throw c.rejection;
                return answer(name as never, args as never);
            }) as never);
            app.ready = false;
            app.fatal = null;
            await app.init();
            expect([app.ready, app.fatal], c.step).toEqual([false, c.text]);
        }
    });

    it('names the first failed step in start order, not the first failure to arrive', async () => {
        core({ playlists_list: [NEWS], 'settings_get activePlaylistId': 3 });
        const answer = invokeMock.getMockImplementation()!;
        invokeMock.mockImplementation((async (name: string, args?: { key?: string }) => {
            if (name === 'sync_state') throw 'state missing';
            if (name === 'settings_get' && args?.key === 'app') {
                await flush();
                throw 'sqlite: disk I/O error';
            }
            return answer(name as never, args as never);
        }) as never);
        await app.init();
        expect([app.ready, app.fatal]).toEqual([false, 'sqlite: disk I/O error']);
    });
});

describe('shownPlaylists', () => {
    it('holds the demo playlist only while no other playlist exists', () => {
        expect(shownPlaylistsOf([DEMO])).toEqual([DEMO]);
        expect(shownPlaylistsOf([DEMO, NEWS, FILMS])).toEqual([NEWS, FILMS]);
        expect(shownPlaylistsOf([])).toEqual([]);
    });

    it('moves a demo active playlist to the first other one on the next ensureActive', async () => {
        core({ playlists_list: [DEMO, FILMS, NEWS] });
        app.playlists = [DEMO];
        app.activeId = 1;
        app.ready = true;
        await app.refreshPlaylists();
        expect(app.activeId).toBe(7);
        expect(app.shownPlaylists.map((p) => p.id)).toEqual([7, 3]);
    });
});

describe('startLoad', () => {
    it('gives up at once while another load runs, and tries 20 times 300 ms apart when refused', async () => {
        vi.useFakeTimers();
        const calls = core({ sync_start: false });
        app.sync = { status: 'syncing', playlistId: 9 };
        expect(await app.startLoad(3)).toBe(false);
        expect(calls).toEqual(['sync_start']);

        calls.length = 0;
        app.sync = { status: 'idle' };
        const answer = app.startLoad(3);
        await vi.advanceTimersByTimeAsync(19 * 300 - 1);
        expect(calls.length).toBe(19);
        await vi.advanceTimersByTimeAsync(1);
        expect(await answer).toBe(false);
        expect(calls.length).toBe(20);

        core({ sync_start: true });
        expect(await app.startLoad(3)).toBe(true);
    });
});

describe('preferences', () => {
    it('stores a hidden channel once, keeping the order, and shows the change before the core answers', async () => {
        const calls = core({});
        app.activeId = 3;
        await app.hideChannel('http://a/1');
        await app.hideChannel('http://a/2');
        await app.hideChannel('http://a/1');
        expect(app.hiddenChannels()).toEqual(['http://a/1', 'http://a/2']);
        expect(calls).toEqual(['prefs_set', 'prefs_set']);
        await app.unhideChannels(['http://a/1']);
        expect(app.hiddenChannels()).toEqual(['http://a/2']);

        core({ prefs_set: new Error('sqlite: busy') });
        await expect(app.hideChannel('http://a/3')).rejects.toBe('sqlite: busy');
        expect(app.hiddenChannels()).toEqual(['http://a/2', 'http://a/3']);
    });

    it('hides adult-named known categories unless adult content is shown', () => {
        app.rememberGroups('live', ['News', 'XXX Night', 'Sussex', 'Adults 18+', 'Kids']);
        app.prefs = { hidden_live_categories: ['Kids'] };
        expect(app.hiddenGroups('live')).toEqual(['Kids', 'XXX Night', 'Adults 18+']);
        app.prefs = { hidden_live_categories: 'not a list' };
        expect(app.hiddenGroups('live')).toEqual(['XXX Night', 'Adults 18+']);
        settings.current = { ...settings.current, showAdult: true };
        expect(app.hiddenGroups('live')).toEqual([]);
    });

    it('drops preferences that arrive after the active playlist changed', async () => {
        let answerFirst: (value: unknown) => void = () => {};
        invokeMock.mockImplementation((async (name: string, args?: { playlistId?: number }) => {
            if (name !== 'prefs_get_all') return null;
            if (args?.playlistId === 3) return new Promise((resolve) => (answerFirst = resolve));
            return { hidden_channels: ['films'] };
        }) as never);
        app.activeId = 3;
        const first = app.loadPrefs();
        await app.setActive(7);
        answerFirst({ hidden_channels: ['news'] });
        await first;
        expect(app.hiddenChannels()).toEqual(['films']);
    });
});

describe('loadCapabilities', () => {
    it('takes what the shell reports, and offers nothing when it cannot say', async () => {
        const none = { settingsMenu: false, mediaSession: false };
        const desktop = { settingsMenu: true, mediaSession: true };
        invokeMock.mockImplementation((async () => desktop) as never);
        expect(await app.loadCapabilities()).toEqual(desktop);
        app.capabilities = none;
        invokeMock.mockImplementation((async () => {
            throw 'Command shell_capabilities not found';
        }) as never);
        expect(await app.loadCapabilities()).toEqual(none);
    });
});

describe('changing the active playlist', () => {
    it('stops a live channel of the old playlist that does not play, and lets one that plays go on', async () => {
        const { player } = await import('./player.svelte');
        const cases = [
            { what: 'reconnecting', loaded: true, reconnecting: true, error: null, stops: true },
            { what: 'failed', loaded: false, reconnecting: false, error: 'loading failed', stops: true },
            { what: 'still connecting', loaded: false, reconnecting: false, error: null, stops: true },
            { what: 'playing', loaded: true, reconnecting: false, error: null, stops: false }
        ];
        for (const c of cases) {
            core({ 'settings_set activePlaylistId': null, prefs_get_all: {} });
            app.activeId = NEWS.id;
            player.id = 7;
            player.now = { kind: 'live', channel: { id: 31, name: 'World One', streamUrl: 'http://w/1.ts', playlistId: NEWS.id } };
            player.view = 'mini';
            player.fileLoaded = c.loaded;
            player.reconnecting = c.reconnecting;
            player.loadError = c.error;
            await app.setActive(FILMS.id);
            await vi.waitFor(() => expect(player.now === null, c.what).toBe(c.stops));
            // Making the same playlist active again changes nothing.
            const now = player.now;
            await app.setActive(FILMS.id);
            expect(player.now, c.what).toBe(now);
        }
        player.now = null;
        player.view = 'hidden';
        player.id = null;
    });
});
