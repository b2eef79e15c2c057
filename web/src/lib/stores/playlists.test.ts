import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn()
}));

import { invoke } from '$lib/bridge';
import { emptyFields } from '$lib/library/playlist-form';
import { app } from './app.svelte';
import { playlistsScreen, type PlaylistForm } from './playlists.svelte';
import { toasts } from './toasts.svelte';

const invokeMock = vi.mocked(invoke);

beforeEach(() => {
    invokeMock.mockReset();
    toasts.items = [];
    app.ready = false;
});

type Call = [string, Record<string, unknown> | undefined];

// Answers by command; records every call with its arguments. An Error answer rejects with
// its message.
function core(answers: Record<string, unknown>) {
    const calls: Call[] = [];
    invokeMock.mockImplementation((async (name: string, args?: Record<string, unknown>) => {
        calls.push([name, args]);
        const answer = typeof answers[name] === 'function' ? (answers[name] as () => unknown)() : answers[name];
        if (answer instanceof Error) throw answer.message;
        return answer ?? null;
    }) as never);
    return calls;
}

const m3u = (more: Partial<PlaylistForm> = {}): PlaylistForm => ({
    id: null,
    fields: { ...emptyFields(), type: 'M3U', name: 'TV', url: 'http://a/tv.m3u' },
    pin: '',
    removePin: false,
    checked: false,
    ...more
});

describe('saving a playlist', () => {
    it('adds it once with its PIN although a later step failed and Save is pressed again', async () => {
        let pinFails = true;
        const calls = core({
            playlist_add_remote: 9,
            playlist_pin_set: () => (pinFails ? new Error('Could not set the PIN') : null),
            playlists_list: [{ id: 9, name: 'TV', url: 'http://a/tv.m3u' }],
            sync_start: true
        });
        const form = m3u({ pin: '2468' });

        expect(await playlistsScreen.save(form)).toBe(false);
        expect(toasts.items.map((toast) => [toast.kind, toast.text])).toEqual([['error', 'Could not set the PIN']]);
        expect(calls.slice(0, 2)).toEqual([
            ['playlist_add_remote', { playlist: expect.objectContaining({ name: 'TV', url: 'http://a/tv.m3u' }), pin: null }],
            ['playlist_pin_set', { id: 9, pin: '2468' }]
        ]);
        expect([form.id, app.isLocked({ id: 9, name: 'TV', hasPin: true })]).toEqual([9, true]);

        pinFails = false;
        calls.length = 0;
        expect(await playlistsScreen.save(form)).toBe(true);
        expect(calls.map(([name]) => name)).toEqual(['playlist_update_remote', 'playlist_pin_set', 'playlists_list', 'sync_start']);
        expect(calls[0][1]).toMatchObject({ id: 9, pin: null });
        expect(calls[1][1]).toEqual({ id: 9, pin: '2468', currentPin: null });
        expect([app.pinOf(9), app.isLocked({ id: 9, name: 'TV', hasPin: true })]).toEqual(['2468', false]);
    });

    it('unlocks a new playlist with the PIN it was added with', async () => {
        const calls = core({ playlist_add_remote: 12, playlists_list: [{ id: 12, name: 'TV' }], sync_start: true });
        const form = m3u({ pin: '123456' });
        expect(await playlistsScreen.save(form)).toBe(true);
        expect(calls.map(([name]) => name)).toEqual([
            'playlist_add_remote',
            'playlist_pin_set',
            'playlists_list',
            'settings_set',
            'prefs_get_all',
            'sync_start'
        ]);
        expect([form.fields.hasPin, form.pin, app.pinOf(12)]).toEqual([true, '', '123456']);
    });

    it('loads a new playlist once, whether or not the store started its load when it became active', async () => {
        const demo = { id: 1, name: 'Demo', url: 'vexa://demo', lastSynced: 5 };
        const added = { id: 2, name: 'TV', url: 'http://a/tv.m3u', lastSynced: null };
        const cases = [
            // A fresh library: the new playlist replaces the demo as the active one, the store
            // starts its load, and that load has ended before Save goes on.
            { what: 'started by the store', ready: true, before: { status: 'idle' } },
            // The last state seen is of a deleted playlist that had the same id: no load of the
            // new one has been seen, so Save starts it.
            { what: 'not started', ready: false, before: { status: 'done', playlistId: 2 } }
        ];
        for (const c of cases) {
            app.playlists = [demo];
            app.activeId = 1;
            app.sync = c.before;
            app.ready = c.ready;
            const calls = core({
                playlist_add_remote: 2,
                playlists_list: [demo, added],
                sync_start: () => {
                    app.sync = { status: 'done', playlistId: 2, live: 3 };
                    return true;
                }
            });
            expect(await playlistsScreen.save(m3u()), c.what).toBe(true);
            expect(calls.filter(([name]) => name === 'sync_start'), c.what).toEqual([['sync_start', { playlistId: 2 }]]);
        }
    });

    it('removes a PIN with the remembered one as the current PIN', async () => {
        app.unlock(5, '1111');
        const calls = core({ playlists_list: [], sync_start: true });
        const form = m3u({ id: 5, fields: { ...m3u().fields, hasPin: true }, pin: '99', removePin: true });
        expect(await playlistsScreen.save(form)).toBe(true);
        expect(calls[0]).toEqual(['playlist_update_remote', expect.objectContaining({ id: 5, pin: '1111' })]);
        expect(calls[1]).toEqual(['playlist_pin_set', { id: 5, pin: '', currentPin: '1111' }]);
    });

    it('stops on a missing field or a malformed PIN without calling the core (the form marks the field)', async () => {
        const forms: PlaylistForm[] = [
            { ...m3u(), fields: { ...emptyFields(), name: 'TV' } },
            m3u({ pin: '123' }),
            m3u({ pin: '1234567' }),
            m3u({ pin: '12a4' }),
            m3u({ id: 4, pin: ' 1234' })
        ];
        for (const form of forms) expect(await playlistsScreen.save(form)).toBe(false);
        expect(toasts.items).toEqual([]);
        expect(invokeMock).not.toHaveBeenCalled();
    });
});

describe('the PIN prompt and Refresh', () => {
    it('unlocks on a right PIN only; a failed check says why', async () => {
        const playlist = { id: 21, name: 'Kids', hasPin: true };
        let answer: unknown = false;
        core({ playlist_pin_verify: () => answer });
        expect(await playlistsScreen.verifyPin(playlist, '0000')).toBe(false);
        answer = new Error('Access denied. Please verify your device key.');
        expect(await playlistsScreen.verifyPin(playlist, '0000')).toBe(false);
        expect(toasts.items.map((toast) => toast.text)).toEqual(['Access denied. Please verify your device key.']);
        expect(app.isLocked(playlist)).toBe(true);
        answer = true;
        expect(await playlistsScreen.verifyPin(playlist, '4321')).toBe(true);
        expect([app.isLocked(playlist), app.pinOf(21)]).toEqual([false, '4321']);
    });

    it('refreshes the device record before loading, and loads nothing the panel removed', async () => {
        const calls = core({ account_refresh: new Error('No device service is set up.'), sync_start: true });
        app.playlists = [{ id: 3, name: 'A' }];
        await playlistsScreen.refresh({ id: 3, name: 'A' });
        expect(calls.map(([name]) => name)).toEqual(['account_refresh', 'sync_start']);

        const after = core({ account_refresh: null, playlists_list: [], sync_start: true });
        await playlistsScreen.refresh({ id: 3, name: 'A' });
        expect(after.map(([name]) => name)).toEqual(['account_refresh', 'playlists_list']);
        expect(toasts.items).toEqual([]);
    });
});
