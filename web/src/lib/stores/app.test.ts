import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({ ...(await importOriginal<object>()), invoke: vi.fn() }));

import { invoke } from '$lib/bridge';
import { app } from './app.svelte';
import { playlists } from './playlists.svelte';
import { settings } from './settings.svelte';

const invokeMock = vi.mocked(invoke);

beforeEach(() => {
    app.ready = false;
    app.fatal = null;
});

describe('init', () => {
    it('is ready once the stored settings and the playlists are loaded, and app.settings is that object', async () => {
        const answers: Record<string, unknown> = {
            'settings_get app': { theme: 'oled' },
            'settings_get activePlaylistId': 7,
            playlists_list: [
                { id: 3, name: 'News' },
                { id: 7, name: 'Films' }
            ]
        };
        invokeMock.mockImplementation((async (name: string, args?: { key?: string }) =>
            answers[args?.key ? `${name} ${args.key}` : name] ?? null) as never);
        await app.init();
        expect([app.ready, app.fatal]).toEqual([true, null]);
        expect(app.settings.theme).toBe('oled');
        expect(app.settings).toBe(settings.current);
        expect(playlists.active?.name).toBe('Films');
    });

    it('makes the first playlist active when the stored one is gone, and stores that choice', async () => {
        const cases = [
            { stored: 9, list: [{ id: 3, name: 'News' }], active: 3, saved: [3] },
            { stored: null, list: [{ id: 4, name: 'Sport' }], active: 4, saved: [4] },
            { stored: 9, list: [], active: null, saved: [] }
        ];
        for (const c of cases) {
            invokeMock.mockReset();
            invokeMock.mockImplementation((async (name: string, args?: { key?: string }) => {
                if (name === 'playlists_list') return c.list;
                return args?.key === 'activePlaylistId' ? c.stored : null;
            }) as never);
            await app.init();
            const saved = invokeMock.mock.calls
                .filter(([name]) => name === 'settings_set')
                .map(([, args]) => (args as { value: unknown }).value);
            expect([playlists.activeId, saved], JSON.stringify(c)).toEqual([c.active, c.saved]);
        }
    });

    it('gives the core text of a failed start-up and never becomes ready', async () => {
        const cases = [
            { rejection: 'sqlite: disk I/O error', text: 'sqlite: disk I/O error' },
            { rejection: { message: 'database is locked', code: 'busy' }, text: 'database is locked' }
        ];
        for (const c of cases) {
            invokeMock.mockRejectedValueOnce(c.rejection);
            await app.init();
            expect([app.ready, app.fatal], c.text).toEqual([false, c.text]);
        }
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
