import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn()
}));

import { invoke } from '$lib/bridge';
import { emptyFields } from '$lib/library/playlist-form';
import { app } from './app.svelte';
import { playlistsScreen } from './playlists.svelte';
import { toasts } from './toasts.svelte';

const invokeMock = vi.mocked(invoke);

beforeEach(() => {
    invokeMock.mockReset();
    toasts.items = [];
    app.ready = false;
});

describe('saving a playlist', () => {
    it('adds it once although a later step failed and Save is pressed again', async () => {
        const calls: string[] = [];
        let listFails = true;
        invokeMock.mockImplementation((async (name: string) => {
            calls.push(name);
            if (name === 'playlist_add') return 9;
            if (name === 'playlists_list') {
                if (listFails) throw 'sqlite: database is locked';
                return [{ id: 9, name: 'TV', url: 'http://a/tv.m3u' }];
            }
            return name === 'sync_start' ? true : null;
        }) as never);
        const form = { id: null as number | null, fields: { ...emptyFields(), type: 'M3U' as const, name: 'TV', url: 'http://a/tv.m3u' } };

        expect(await playlistsScreen.save(form)).toBe(false);
        expect(toasts.items.map((toast) => [toast.kind, toast.text])).toEqual([['error', 'sqlite: database is locked']]);
        expect(form.id).toBe(9);

        listFails = false;
        expect(await playlistsScreen.save(form)).toBe(true);
        expect(calls.filter((name) => name === 'playlist_add')).toHaveLength(1);
        expect(calls).toContain('playlist_update');
        expect(calls.at(-1)).toBe('sync_start');
    });

    it('stops on a missing field without calling the core', async () => {
        const form = { id: null, fields: { ...emptyFields(), name: 'TV' } };
        expect(await playlistsScreen.save(form)).toBe(false);
        expect(toasts.items.map((toast) => toast.text)).toEqual(['Enter server, username and password']);
        expect(invokeMock).not.toHaveBeenCalled();
    });
});
