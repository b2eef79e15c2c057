import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({ ...(await importOriginal<object>()), invoke: vi.fn() }));

import { invoke } from '$lib/bridge';
import { app } from './app.svelte';
import { settings } from './settings.svelte';

const invokeMock = vi.mocked(invoke);

beforeEach(() => {
    app.ready = false;
    app.fatal = null;
});

describe('init', () => {
    it('is ready once the stored settings are loaded, and app.settings is that object', async () => {
        invokeMock.mockImplementation((async (name: string) => (name === 'settings_get' ? { theme: 'oled' } : null)) as never);
        await app.init();
        expect([app.ready, app.fatal]).toEqual([true, null]);
        expect(app.settings.theme).toBe('oled');
        expect(app.settings).toBe(settings.current);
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
