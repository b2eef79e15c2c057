import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn()
}));

import { listen } from '$lib/bridge';
import type { DownloadRow, DownloadState, NewDownload } from '$lib/commands/downloads';
import { DownloadStore } from './downloads.svelte';
import { scriptedCore } from './scripted-core';

let rows: DownloadRow[] = [];
let changed: (() => void) | null = null;

const row = (id: number, state: DownloadState, createdAt = id): DownloadRow => ({
    id,
    kind: 'MOVIE',
    refId: id,
    episodeId: null,
    title: `Film ${id}`,
    coverUrl: null,
    url: `http://127.0.0.1:9/${id}.mp4`,
    filePath: `/m/Movies/Film ${id}.mp4`,
    state,
    totalBytes: 0,
    doneBytes: 0,
    error: null,
    createdAt,
    meta: null
});

const item = (n: number): NewDownload => ({ kind: 'MOVIE', refId: n, title: `Film ${n}`, url: `http://127.0.0.1:9/${n}.mp4` });

// A fresh store for each case: the page's one keeps its list and subscription for its life.
const freshStore = async () => new DownloadStore();

beforeEach(() => {
    vi.useFakeTimers();
    rows = [];
    changed = null;
    vi.mocked(listen).mockImplementation((async (_name: string, handler: () => void) => {
        changed = handler;
        return () => {};
    }) as never);
});

afterEach(() => vi.useRealTimers());

describe('downloadStore', () => {
    it('queues the items one after the other and shows the pill once, after the last answer', async () => {
        const store = await freshStore();
        let pending = 0;
        let most = 0;
        const calls = scriptedCore({
            downloads_list: () => rows,
            download_add: async (args) => {
                most = Math.max(most, ++pending);
                expect(store.pill).toBe(false);
                await Promise.resolve();
                pending--;
                const id = (args.download as NewDownload).refId as number;
                rows = [row(id, 'QUEUED'), ...rows];
                return id;
            }
        });
        expect(await store.add([1, 2, 3, 4, 5, 6].map(item))).toBe(6);
        expect(calls.filter((call) => call.name === 'download_add').map((call) => (call.args.download as NewDownload).refId)).toEqual([
            1, 2, 3, 4, 5, 6
        ]);
        expect(most).toBe(1);
        expect(store.pill).toBe(true);
        expect(store.list).toHaveLength(6);
        expect(store.active.map((r) => r.id)).toEqual([1, 2, 3, 4, 5, 6]);
    });

    it('stops at the first refusal and rejects, without showing the pill', async () => {
        const store = await freshStore();
        const calls = scriptedCore({
            downloads_list: () => rows,
            download_add: (args) => {
                if ((args.download as NewDownload).refId === 2) throw 'sqlite: disk full';
                return 1;
            }
        });
        await expect(store.add([1, 2, 3].map(item))).rejects.toBe('sqlite: disk full');
        expect(calls.filter((call) => call.name === 'download_add')).toHaveLength(2);
        expect(store.pill).toBe(false);
    });

    it('hides the pill 6 s after a reload finds nothing active, and not before', async () => {
        const store = await freshStore();
        scriptedCore({ downloads_list: () => rows, download_add: () => 1 });
        rows = [row(1, 'DOWNLOADING'), row(2, 'QUEUED')];
        await store.add([item(1)]);
        expect(store.pill).toBe(true);
        await vi.advanceTimersByTimeAsync(60_000);
        expect(store.pill).toBe(true);

        rows = [row(1, 'COMPLETED'), row(2, 'COMPLETED')];
        changed?.();
        await vi.advanceTimersByTimeAsync(0);
        expect(store.active).toEqual([]);
        expect(store.pill).toBe(true);
        // Further reloads do not push the moment back.
        await vi.advanceTimersByTimeAsync(5000);
        changed?.();
        await vi.advanceTimersByTimeAsync(999);
        expect(store.pill).toBe(true);
        await vi.advanceTimersByTimeAsync(1);
        expect(store.pill).toBe(false);
        expect(store.hideTimer).toBeNull();
    });

    it('keeps the pill for a new download queued while it was about to hide', async () => {
        const store = await freshStore();
        scriptedCore({ downloads_list: () => rows, download_add: () => 1 });
        await store.add([item(1)]);
        expect(store.hideTimer).not.toBeNull();
        await vi.advanceTimersByTimeAsync(3000);
        rows = [row(3, 'QUEUED')];
        await store.add([item(3)]);
        await vi.advanceTimersByTimeAsync(60_000);
        expect(store.pill).toBe(true);
    });

    it('keeps the pill through a season while an answer from before the add comes back late', async () => {
        const store = await freshStore();
        // Each list request answers when the test says, with the rows of that moment.
        const waiting: (() => void)[] = [];
        const answerNext = async () => {
            waiting.shift()?.();
            await vi.advanceTimersByTimeAsync(0);
        };
        scriptedCore({
            downloads_list: () => new Promise((resolve) => waiting.push(() => resolve(rows))),
            download_add: (args) => {
                const n = (args.download as NewDownload).refId as number;
                rows = [row(n, n === 1 ? 'DOWNLOADING' : 'QUEUED'), ...rows];
                changed?.();
                return n;
            }
        });
        store.start();
        await answerNext();
        expect(store.list).toEqual([]);

        // Two episodes: each add's event asks for the list, and so does the add itself.
        const before = rows;
        const adding = store.add([item(1), item(2)]);
        await vi.advanceTimersByTimeAsync(0);
        expect(waiting).toHaveLength(3);
        expect(store.pill).toBe(true);
        // The first event's answer comes back first, with the list from before the add.
        const now = rows;
        rows = before;
        await answerNext();
        rows = now;
        await answerNext();
        await answerNext();
        await adding;
        await vi.advanceTimersByTimeAsync(60_000);
        expect(store.active.map((r) => r.id)).toEqual([1, 2]);
        expect(store.pill).toBe(true);

        rows = [row(2, 'DOWNLOADING'), row(1, 'COMPLETED')];
        changed?.();
        await answerNext();
        await vi.advanceTimersByTimeAsync(60_000);
        expect(store.pill).toBe(true);
        rows = [row(2, 'COMPLETED'), row(1, 'COMPLETED')];
        changed?.();
        await answerNext();
        await vi.advanceTimersByTimeAsync(6000);
        expect(store.pill).toBe(false);
    });

    it('keeps a pill whose downloads failed until it is closed, and counts only its own failures', async () => {
        const store = await freshStore();
        rows = [{ ...row(9, 'FAILED'), createdAt: 0 }];
        scriptedCore({ downloads_list: () => rows, download_add: (args) => (args.download as NewDownload).refId });
        await store.add([item(1), item(2)]);
        rows = [row(2, 'DOWNLOADING'), row(1, 'FAILED'), rows[0]];
        changed?.();
        await vi.advanceTimersByTimeAsync(0);
        expect(store.failed.map((r) => r.id)).toEqual([1]);

        rows = [row(2, 'FAILED'), row(1, 'FAILED'), rows[2]];
        changed?.();
        await vi.advanceTimersByTimeAsync(60_000);
        expect(store.pill).toBe(true);
        expect(store.failed.map((r) => r.id)).toEqual([2, 1]);

        // Resumed from the tab: active again, so no longer a failure.
        rows = [row(2, 'QUEUED'), row(1, 'FAILED'), rows[2]];
        changed?.();
        await vi.advanceTimersByTimeAsync(0);
        expect(store.failed.map((r) => r.id)).toEqual([1]);

        store.close();
        expect(store.pill).toBe(false);
        expect(store.failed).toEqual([]);
    });

    it('keeps its list when a reload fails, and finds the newest live row of an item', async () => {
        const store = await freshStore();
        let fail = false;
        scriptedCore({
            downloads_list: () => {
                if (fail) throw 'sqlite: locked';
                return rows;
            }
        });
        rows = [
            { ...row(9, 'PAUSED'), refId: 4, createdAt: 20 },
            { ...row(8, 'COMPLETED'), refId: 4, createdAt: 10 },
            { ...row(7, 'COMPLETED'), kind: 'EPISODE', refId: 4, episodeId: 'e1' }
        ];
        store.start();
        store.start();
        await vi.advanceTimersByTimeAsync(0);
        expect(vi.mocked(listen)).toHaveBeenCalledTimes(1);
        expect(store.find('MOVIE', 4)?.id).toBe(9);
        expect(store.find('EPISODE', 4, 'e1')?.id).toBe(7);
        expect(store.find('EPISODE', 4)).toBeNull();
        fail = true;
        changed?.();
        await vi.advanceTimersByTimeAsync(0);
        expect(store.list).toHaveLength(3);
    });
});
