import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(async () => true),
    listen: vi.fn()
}));

import { invoke } from '$lib/bridge';
import { app } from './app.svelte';
import { loadingPanel as panel } from './loading-panel.svelte';
import { player } from './player.svelte';
import { toasts } from './toasts.svelte';

const invokeMock = vi.mocked(invoke);
const syncing = (playlistId: number, extra = {}) => ({ status: 'syncing', playlistId, running: ['download'], finished: [], ...extra });
const done = (playlistId: number, extra = {}) => ({ status: 'done', playlistId, live: 3, vod: 2, series: 1, guide: false, ...extra });

beforeEach(() => {
    vi.useFakeTimers();
    app.playlists = [
        { id: 1, name: 'Old', url: 'http://a/old.m3u', lastSynced: 5 },
        { id: 2, name: 'New', url: 'http://a/new.m3u', lastSynced: null }
    ];
    app.openAfterLoad = null;
    app.ready = false;
    app.activeId = null;
    app.showLoading = 0;
    app.sync = { status: 'idle' };
    player.view = 'hidden';
    panel.close();
    panel.stoppedId = null;
    toasts.items = [];
    invokeMock.mockClear();
});

afterEach(() => vi.useRealTimers());

describe('loading panel', () => {
    it('opens on a load and shows its result; an update closes itself, a first load waits for the user', () => {
        for (const [id, first, closeMs] of [
            [2, true, null],
            [1, false, 3500]
        ] as const) {
            panel.onSync(syncing(id, { phase: 'HTTP 503 → Retrying (2/3)...' }));
            expect([panel.open, panel.mode, panel.first, panel.retry]).toEqual([true, 'full', first, 'Retrying (2/3)...']);
            panel.onSync(done(id));
            expect(panel.result).toEqual({ kind: 'done', live: 3, vod: 2, series: 1 });
            if (closeMs === null) {
                vi.advanceTimersByTime(600_000);
                expect(panel.open).toBe(true);
                panel.close();
                continue;
            }
            vi.advanceTimersByTime(closeMs - 1);
            expect(panel.open).toBe(true);
            vi.advanceTimersByTime(1);
            expect(panel.open).toBe(false);
        }
    });

    it('names a playlist the page has not listed yet as soon as the list is read again', async () => {
        const added = { id: 7, name: 'Added elsewhere', url: 'http://127.0.0.1/added.m3u', lastSynced: null };
        invokeMock.mockImplementation(async (name) => (name === 'playlists_list' ? [...app.playlists, added] : true));
        // A started page whose active playlist is gone from the list would choose and load
        // another when it reads its list: reading the name must not.
        app.ready = true;
        app.activeId = 99;
        app.sync = { status: 'done' };
        panel.onSync(syncing(7));
        await vi.waitFor(() => expect(panel.name).toBe('Added elsewhere'));
        // Further states of the same load don't read the list again.
        panel.onSync(syncing(7, { phase: 'parsing' }));
        await vi.advanceTimersByTimeAsync(10);
        const names = invokeMock.mock.calls.map(([name]) => name);
        expect(names.filter((name) => name === 'playlists_list')).toHaveLength(1);
        expect(names).toEqual(['playlists_list']);
        expect(app.activeId).toBe(99);
        invokeMock.mockImplementation(async () => true);
    });

    it("keeps a first load's welcome when the new playlist is loaded again right after", () => {
        panel.onSync(syncing(2));
        panel.onSync(done(2));
        // The store has read the list again: the playlist now counts as loaded.
        app.playlists = app.playlists.map((playlist) => (playlist.id === 2 ? { ...playlist, lastSynced: 9 } : playlist));
        panel.onSync(syncing(2));
        panel.onSync(done(2, { live: 4 }));
        expect([panel.open, panel.first, panel.result]).toEqual([true, true, { kind: 'done', live: 3, vod: 2, series: 1 }]);
        vi.advanceTimersByTime(60_000);
        expect(panel.open).toBe(true);
        // A later refresh, once the user has gone on, is an update again.
        panel.close();
        panel.onSync(syncing(2));
        expect([panel.open, panel.first]).toEqual([true, false]);
    });

    it('steps aside as a bar over the full-view player, and shows an error in full', () => {
        player.view = 'fullscreen';
        panel.onSync(syncing(2));
        expect(panel.mode).toBe('pill');
        panel.onSync({ status: 'error', playlistId: 2, message: 'Playlist not found. Check the URL.' });
        expect([panel.mode, panel.result]).toEqual(['full', { kind: 'error', message: 'Playlist not found. Check the URL.' }]);
        // A failure is not dismissed by time.
        vi.advanceTimersByTime(60_000);
        expect(panel.open).toBe(true);
    });

    it('ignores the rest of a stopped load, and starts a queued playlist when the running one ends', async () => {
        panel.onSync(syncing(1));
        await panel.stop();
        expect(invokeMock).toHaveBeenCalledWith('sync_cancel');
        expect(toasts.items.map((toast) => toast.text)).toEqual(['Stopped loading Old.']);
        panel.onSync(syncing(1));
        expect(panel.open).toBe(false);

        app.openAfterLoad = 2;
        panel.onSync({ status: 'error', playlistId: 1, message: 'Cancelled' });
        expect(panel.stoppedId).toBe(null);
        expect(invokeMock).toHaveBeenCalledWith('sync_start', { playlistId: 2 });
        // Its own load opens the panel again.
        panel.onSync(syncing(1));
        expect(panel.open).toBe(true);
    });
});
