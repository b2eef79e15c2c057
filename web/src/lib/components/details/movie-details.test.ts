import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn(async () => () => {})
}));
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));

import { invoke } from '$lib/bridge';
import type { WatchRow } from '$lib/commands/watch';
import { player } from '$lib/player/controller.svelte';
import { DEFAULT_SETTINGS } from '$lib/settings/defaults';
import type { DownloadRow } from '$lib/commands/downloads';
import { app } from '$lib/stores/app.svelte';
import { downloadStore } from '$lib/stores/downloads.svelte';
import { settings } from '$lib/stores/settings.svelte';
import { render, settle, stubLayout, unmountAfterEach } from '../mount-for-tests';
import MovieDetails from './MovieDetails.svelte';

unmountAfterEach();

const MOVIE = { id: 11, name: 'Iron Mask', streamUrl: 'http://tv.test/movie/11.mp4', coverUrl: null, isFavorite: false };

stubLayout();
afterEach(() => {
    player.now = null;
    player.view = 'hidden';
});

describe('movie details page', () => {
    it('offers to resume where the player left the film once it closes', async () => {
        settings.current = { ...DEFAULT_SETTINGS, metaSource: 'off' };
        app.activeId = 1;
        let stored: WatchRow | null = null;
        vi.mocked(invoke).mockImplementation((async (name: string) => {
            if (name === 'vod_get') return MOVIE;
            if (name === 'watch_resume_vod') return stored;
            if (name === 'title_variants' || name === 'downloads_list') return [];
            return null;
        }) as never);
        const target = render(MovieDetails as never, { id: 11 });
        await settle();
        const labels = () => [...target.querySelectorAll('button.primary, button.btn')].map((b) => b.textContent?.trim());
        expect(labels()[0]).toBe('Play');

        // The film plays, and stops at 2:40: the player saved that before closing.
        player.now = { kind: 'vod', vod: MOVIE } as never;
        player.view = 'fullscreen';
        flushSync();
        expect(labels()[0]).toBe('Return to player');
        stored = { id: 1, watchedAt: Date.now(), progressMs: 160_000, durationMs: 6_000_000, episodeId: null } as WatchRow;
        player.now = null;
        player.view = 'hidden';
        await settle();
        expect(labels().slice(0, 2)).toEqual(['Resume · 0:02:40', 'Play from start']);
    });

    it('offers a failed download again as a retry and a paused one as a resume', async () => {
        settings.current = { ...DEFAULT_SETTINGS, metaSource: 'off' };
        app.activeId = 1;
        // Shaped as downloads_list answers a download of this film that stopped.
        const stopped = (state: DownloadRow['state'], error: string | null): DownloadRow => ({
            id: 5,
            kind: 'MOVIE',
            refId: MOVIE.id,
            episodeId: null,
            title: MOVIE.name,
            coverUrl: null,
            url: MOVIE.streamUrl,
            filePath: '/home/me/Videos/Vexa Player/Movies/Iron Mask.mp4',
            state,
            totalBytes: 0,
            doneBytes: 0,
            error,
            createdAt: 1_700_000_000_000,
            meta: { title: MOVIE.name }
        });
        let rows: DownloadRow[] = [];
        vi.mocked(invoke).mockImplementation((async (name: string) => {
            if (name === 'vod_get') return MOVIE;
            if (name === 'downloads_list') return rows;
            if (name === 'title_variants') return [];
            return null;
        }) as never);
        const target = render(MovieDetails as never, { id: 11 });
        for (const [row, label] of [
            [null, 'Download'],
            [stopped('FAILED', 'File not found on the server (404).'), 'Retry'],
            [stopped('PAUSED', null), 'Resume']
        ] as const) {
            rows = row ? [row] : [];
            await downloadStore.refresh();
            await settle();
            expect(target.querySelector('button.download')?.textContent?.trim(), row?.state ?? 'none').toBe(label);
        }
    });
});
