import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn(async () => () => {})
}));

import { invoke } from '$lib/bridge';
import { app } from '$lib/stores/app.svelte';
import { diagnostics } from '$lib/stores/diagnostics.svelte';
import {
    FIRST_CONTENT_CEILING_MS,
    TYPEFACE,
    TYPEFACE_CEILING_MS,
    afterFirstContent,
    firstScreen,
    holdStartWork,
    startPage,
    typefaceLoaded
} from './start';

const invokeMock = vi.mocked(invoke);

// Answers by command (and settings key); records every call in order.
function core(answers: Record<string, unknown>, mock = invokeMock) {
    const calls: string[] = [];
    mock.mockImplementation((async (name: string, args?: { key?: string; value?: unknown }) => {
        const call = args?.key ? `${name} ${args.key}` : name;
        calls.push(call);
        const answer = answers[call];
        if (answer instanceof Error) throw answer.message;
        return answer ?? null;
    }) as never);
    return calls;
}

beforeEach(() => {
    app.ready = false;
    app.fatal = null;
    diagnostics.crashNoticeShown = false;
});

describe('firstScreen', () => {
    it('opens the playlists without any, else the start page from /, else stays', () => {
        const cases: [boolean, string, string, string | null][] = [
            [false, 'live', '/', '/playlists'],
            [false, 'home', '/movies/5', '/playlists'],
            [true, 'home', '/', null],
            [true, 'live', '/', '/live'],
            [true, 'series', '/', '/series'],
            [true, 'live', '/settings', null]
        ];
        for (const [hasPlaylists, startupPage, path, expected] of cases)
            expect(firstScreen(hasPlaylists, startupPage, path), `${hasPlaylists} ${startupPage} ${path}`).toBe(expected);
    });
});

describe('startPage', () => {
    const library = { playlists_list: [{ id: 1, name: 'Demo', url: 'vexa://demo' }], 'settings_get activePlaylistId': 1 };

    it('loads settings and playlists, sets the window on top, opens the first screen, checks for crashes, then defers the rest', async () => {
        const calls = core({
            ...library,
            'settings_get app': { alwaysOnTop: true, startupPage: 'guide' },
            player_create: 1
        });
        const navigate = vi.fn(async () => calls.push('navigate'));
        await startPage(navigate, () => '/', () => calls.push('idle work'));
        expect(calls).toEqual([
            'settings_get app',
            'playlists_list',
            'settings_get activePlaylistId',
            'sync_state',
            'plugin:window|set_theme', // the look, applied with the settings
            'prefs_get_all',
            'account_identity',
            'sync_check_due',
            'plugin:window|set_always_on_top',
            'navigate',
            'settings_get lastCrashSeen',
            'diag_crashes'
        ]);
        expect(navigate).toHaveBeenCalledWith('/guide');
        expect(app.ready).toBe(true);
        // What the first screen does not need, then the main player, once that screen is up
        // and the page idle: made at the window's size, given the theme's background, read.
        await vi.waitFor(() => expect(calls).toContain('plugin:window|is_fullscreen'), { timeout: 10_000 });
        expect(calls.slice(calls.indexOf('diag_crashes') + 1)).toEqual([
            'idle work',
            'player_create',
            'player_set_bounds',
            'player_set_property',
            'player_get_property',
            'player_get_property',
            'player_get_property',
            'plugin:window|is_fullscreen'
        ]);
    });

    it('keeps the deferred work back while the first screen holds it, until released or the ceiling', async () => {
        for (const release of [true, false]) {
            const label = `release ${release}`;
            const calls = core({ ...library, 'settings_get app': { startupPage: 'home' }, player_create: 1 });
            vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
            let releaseHold = () => {};
            // The screen takes its hold as the page turns ready.
            const answer = invokeMock.getMockImplementation()!;
            invokeMock.mockImplementation(((name: never, args: never) => {
                if (name === 'sync_check_due') releaseHold = holdStartWork();
                return answer(name, args);
            }) as never);
            await startPage(vi.fn(async () => {}), () => '/', () => calls.push('idle work'));
            const focusCheck = vi.fn();
            afterFirstContent(focusCheck);
            await vi.advanceTimersByTimeAsync(FIRST_CONTENT_CEILING_MS - 1);
            expect(calls, label).not.toContain('idle work');
            expect(focusCheck, label).not.toHaveBeenCalled();
            if (release) releaseHold();
            else await vi.advanceTimersByTimeAsync(1);
            await vi.advanceTimersByTimeAsync(10_000);
            expect(calls, label).toContain('idle work');
            expect(focusCheck, label).toHaveBeenCalledOnce();
            // Once the start has moved on, a hold does nothing.
            holdStartWork()();
            vi.useRealTimers();
            invokeMock.mockReset();
        }
    });

    it('keeps a hold taken before it goes on, as by Home drawn with the first render', async () => {
        // A page's own start: the module as loaded, before any other start.
        vi.resetModules();
        const bridge = await import('$lib/bridge');
        const start = await import('./start');
        const calls = core({ ...library, 'settings_get app': { startupPage: 'home' }, player_create: 1 }, vi.mocked(bridge.invoke));
        vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
        try {
            const release = start.holdStartWork();
            const focusCheck = vi.fn();
            start.afterFirstContent(focusCheck);
            await start.startPage(vi.fn(async () => {}), () => '/', () => calls.push('idle work'));
            await vi.advanceTimersByTimeAsync(FIRST_CONTENT_CEILING_MS - 1);
            expect(calls).not.toContain('idle work');
            expect(focusCheck).not.toHaveBeenCalled();
            release();
            await vi.advanceTimersByTimeAsync(10_000);
            expect(calls).toContain('idle work');
            expect(focusCheck).toHaveBeenCalledOnce();
        } finally {
            vi.useRealTimers();
        }
    });

    it('stops at a failed start with the fatal text, before any screen or crash check', async () => {
        const calls = core({ 'settings_get app': new Error('sqlite: disk I/O error') });
        const navigate = vi.fn(async () => {});
        await startPage(navigate, () => '/', () => calls.push('idle work'));
        expect([app.fatal, app.ready]).toEqual(['sqlite: disk I/O error', false]);
        // Only the start's reads went out: nothing was written, shown or checked.
        expect(calls).toEqual(['settings_get app', 'playlists_list', 'settings_get activePlaylistId', 'sync_state']);
        expect(navigate).not.toHaveBeenCalled();
    });

    it('goes on from a start begun before it, without reading again', async () => {
        const calls = core({ ...library, 'settings_get app': { startupPage: 'live' } });
        const started = app.init();
        const navigate = vi.fn(async () => {});
        await startPage(navigate, () => '/', () => {}, started);
        expect(navigate).toHaveBeenCalledWith('/live');
        const reads = ['settings_get app', 'playlists_list', 'settings_get activePlaylistId', 'sync_state'];
        expect(calls.filter((call) => reads.includes(call))).toEqual(reads);
    });

    it('does not wait for the first navigation nor fail with it', async () => {
        core({ 'settings_get app': { startupPage: 'live' }, ...library });
        let finish: () => void = () => {};
        const navigate = vi.fn(() => new Promise<void>((_, reject) => (finish = () => reject(new Error('aborted')))));
        await startPage(navigate, () => '/');
        expect(navigate).toHaveBeenCalledWith('/live');
        finish();
        expect(app.fatal).toBe(null);
    });
});

describe('typefaceLoaded', () => {
    it('settles once the typeface has loaded or failed, at the ceiling, or at once without fonts', async () => {
        vi.useFakeTimers();
        try {
            const cases: [string, () => Promise<FontFace[]>, number][] = [
                ['loaded', () => Promise.resolve([]), 0],
                ['failed', () => Promise.reject(new Error('network')), 0],
                ['never', () => new Promise<FontFace[]>(() => {}), TYPEFACE_CEILING_MS]
            ];
            for (const [name, loading, wait] of cases) {
                const load = vi.fn(loading);
                let settled = false;
                void typefaceLoaded({ load } as unknown as FontFaceSet).then(() => (settled = true));
                await vi.advanceTimersByTimeAsync(wait === 0 ? 0 : wait - 1);
                expect(settled, name).toBe(wait === 0);
                await vi.advanceTimersByTimeAsync(1);
                expect(settled, name).toBe(true);
                expect(load).toHaveBeenCalledWith(TYPEFACE);
            }
            await expect(typefaceLoaded(undefined)).resolves.toBeUndefined();
        } finally {
            vi.useRealTimers();
        }
    });
});
