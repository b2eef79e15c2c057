import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn(async () => () => {})
}));
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));

import { invoke } from '$lib/bridge';
import type { DownloadRow } from '$lib/commands/downloads';
import type { WatchRow } from '$lib/commands/watch';
import { player } from '$lib/player/controller.svelte';
import { DEFAULT_SETTINGS } from '$lib/settings/defaults';
import { app } from '$lib/stores/app.svelte';
import { downloadStore } from '$lib/stores/downloads.svelte';
import { settings } from '$lib/stores/settings.svelte';
import { render, settle, stubLayout, unmountAfterEach } from '../mount-for-tests';
import SeriesDetails from './SeriesDetails.svelte';

// The words as read: the marks that keep each part in its own direction left out.
const plain = (text: string | null | undefined) => (text ?? '').replace(/[\u2066-\u2069]/g, '');

unmountAfterEach();

const SERIES = { id: 5, name: 'Harbour Lights', isFavorite: false };
const episode = (num: number) => ({ id: `1-${num}`, season: 1, episode_num: num, title: '' });

stubLayout();
afterEach(() => {
    player.now = null;
    player.view = 'hidden';
});

describe('series details page', () => {
    it('goes on from where the player left an episode once it closes', async () => {
        settings.current = { ...DEFAULT_SETTINGS, metaSource: 'off' };
        app.activeId = 1;
        let stored: WatchRow[] = [];
        vi.mocked(invoke).mockImplementation((async (name: string) => {
            if (name === 'series_detail')
                return {
                    series: SERIES,
                    info: { info: { tmdb_id: null }, episodes: { '1': [episode(1), episode(2)] } },
                    urls: { '1-1': 'http://h/1-1.mp4', '1-2': 'http://h/1-2.mp4' },
                    episodesError: null
                };
            if (name === 'watch_series_history') return stored;
            if (name === 'title_variants' || name === 'downloads_list') return [];
            return null;
        }) as never);
        const target = render(SeriesDetails as never, { id: 5, episode: null });
        await settle();
        const first = () => target.querySelector('button.primary')?.textContent?.trim();
        expect(first()).toBe('Play · S1E1');

        // The first episode plays to its end: the player saved that before closing.
        player.now = { kind: 'episode', series: SERIES, episode: episode(1) } as never;
        player.view = 'fullscreen';
        flushSync();
        expect(first()).toBe('Return to player · S1E1');
        stored = [{ id: 1, watchedAt: Date.now(), progressMs: 2_990_000, durationMs: 3_000_000, episodeId: '1-1' } as WatchRow];
        player.now = null;
        player.view = 'hidden';
        await settle();
        expect(first()).toBe('Play · S1E2');
    });
});

describe('series download menu', () => {
    const episodeOf = (season: number, num: number) => ({ id: `${season}-${num}`, season, episode_num: num, title: '' });
    const done = (episodeId: string): DownloadRow => ({
        id: Number(episodeId.replace('-', '')),
        kind: 'EPISODE',
        refId: SERIES.id,
        episodeId,
        title: episodeId,
        coverUrl: null,
        url: `http://h/${episodeId}.mp4`,
        filePath: `/media/${episodeId}.mp4`,
        state: 'COMPLETED',
        totalBytes: 100,
        doneBytes: 100,
        error: null,
        createdAt: 1,
        meta: null
    });

    it('counts one season and one episode in the singular', async () => {
        settings.current = { ...DEFAULT_SETTINGS, metaSource: 'off' };
        app.activeId = 1;
        let downloaded: DownloadRow[] = [];
        vi.mocked(invoke).mockImplementation((async (name: string) => {
            if (name === 'series_detail')
                return {
                    series: SERIES,
                    info: {
                        info: { tmdb_id: null },
                        episodes: { '1': [episodeOf(1, 1), episodeOf(1, 2)], '2': [episodeOf(2, 1)] }
                    },
                    urls: { '1-1': 'http://h/1-1.mp4', '1-2': 'http://h/1-2.mp4', '2-1': 'http://h/2-1.mp4' },
                    episodesError: null
                };
            if (name === 'downloads_list') return downloaded;
            if (name === 'watch_series_history' || name === 'title_variants') return [];
            return null;
        }) as never);
        // The first season is shown; the menu offers it and the whole series.
        const cases: [string[], string, string][] = [
            [[], '2 episodes', '2 seasons · 3 episodes'],
            [['1-1'], '1 episode', '2 seasons · 2 episodes'],
            [['2-1'], '2 episodes', '1 season · 2 episodes'],
            [['1-1', '1-2'], 'Already downloaded', '1 season · 1 episode']
        ];
        for (const [ids, season, series] of cases) {
            downloaded = ids.map(done);
            const target = render(SeriesDetails as never, { id: SERIES.id, episode: null });
            await downloadStore.refresh();
            await settle();
            target.querySelector<HTMLButtonElement>('button[aria-haspopup="menu"]')!.click();
            flushSync();
            const line = (item: string) => plain(target.querySelector(`.${item} .dim`)?.textContent?.trim());
            expect([line('season-item'), line('series-item')], ids.join()).toEqual([season, series]);
            target.remove();
        }
    });
});
