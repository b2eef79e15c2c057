import { describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn(async () => () => {})
}));

import { invoke } from '$lib/bridge';
import type { DownloadRow } from '$lib/commands/downloads';
import { setLanguage } from '$lib/i18n/i18n.svelte';
import { downloadStore } from '$lib/stores/downloads.svelte';
import { render, settle, stubLayout, unmountAfterEach } from '../mount-for-tests';
import DownloadsTab from './DownloadsTab.svelte';

unmountAfterEach();
stubLayout();

// Shaped as downloads_list answers: every key present, absent values null.
let nextId = 1;
const episode = (seriesId: number, seriesName: string, season: number, number: number): DownloadRow => ({
    id: nextId++,
    kind: 'EPISODE',
    refId: seriesId,
    episodeId: `e${seriesId}-${season}-${number}`,
    title: `${seriesName} S0${season}E0${number}`,
    coverUrl: null,
    url: `http://127.0.0.1:9/series/${seriesId}/${season}/${number}.mp4`,
    filePath: `/home/me/Videos/Vexa Player/Series/${seriesName}/S0${season}E0${number}.mp4`,
    state: 'COMPLETED',
    totalBytes: 0,
    doneBytes: 0,
    error: null,
    createdAt: 1_700_000_000_000 + nextId,
    meta: { seriesId, seriesName, season, episode: number }
});

describe('DownloadsTab', () => {
    it('counts one season of a series in the singular and more in the plural', async () => {
        vi.mocked(invoke).mockImplementation((async (name: string) =>
            name === 'downloads_list'
                ? [episode(7, 'Dark', 1, 1), episode(7, 'Dark', 1, 2), episode(8, 'Lost', 1, 1), episode(8, 'Lost', 2, 1)]
                : null) as never);
        const target = render(DownloadsTab as never, {});
        await settle();
        const lines = [...target.querySelectorAll('.group .head .line')].map((line) => line.textContent);
        expect(lines).toEqual(['2 of 2 episodes · 1 season', '2 of 2 episodes · 2 seasons']);
    });

    it('says the counts of the toolbar in the singular for one and in the plural for more', async () => {
        const at = (state: DownloadRow['state']) => ({ ...episode(9, 'Dark', 1, nextId), state });
        const cases: { rows: DownloadRow[]; count: string; summary: string }[] = [
            { rows: [at('COMPLETED')], count: '1 download', summary: '1 done' },
            {
                rows: [at('DOWNLOADING'), at('PAUSED'), at('COMPLETED')],
                count: '3 downloads',
                summary: '1 downloading or queued · 1 paused · 1 done'
            },
            {
                rows: [at('QUEUED'), at('DOWNLOADING'), at('PAUSED'), at('FAILED'), at('COMPLETED'), at('COMPLETED')],
                count: '6 downloads',
                summary: '2 downloading or queued · 1 paused · 1 failed · 2 done'
            },
            { rows: [at('FAILED'), at('FAILED')], count: '2 downloads', summary: '2 failed · 0 done' }
        ];
        const target = render(DownloadsTab as never, {});
        for (const { rows, count, summary } of cases) {
            vi.mocked(invoke).mockImplementation((async (name: string) => (name === 'downloads_list' ? rows : null)) as never);
            await downloadStore.refresh();
            await settle();
            expect(target.querySelector('.counts .count')?.textContent, count).toBe(count);
            expect(target.querySelector('.counts .summary')?.textContent, summary).toBe(summary);
        }
    });

    it('offers a failed row again as a retry and a paused one as a resume', async () => {
        // Films, whose rows show without opening a series group.
        const film = (title: string): DownloadRow => ({ ...episode(0, title, 1, 1), kind: 'MOVIE', episodeId: null, meta: { title } });
        const failed: DownloadRow = { ...film('Heat'), state: 'FAILED', error: 'File not found on the server (404).' };
        const paused: DownloadRow = { ...film('Ronin'), state: 'PAUSED' };
        vi.mocked(invoke).mockImplementation((async (name: string) => (name === 'downloads_list' ? [failed, paused] : null)) as never);
        const target = render(DownloadsTab as never, {});
        await downloadStore.refresh();
        await settle();
        const button = (row: DownloadRow) => target.querySelector(`.download[data-id="${row.id}"] button.resume`);
        expect([failed, paused].map((row) => button(row)?.getAttribute('aria-label'))).toEqual(['Retry', 'Resume']);
        expect(target.querySelector(`.download[data-id="${failed.id}"] .state`)?.textContent).toBe('Failed');
        (button(failed) as HTMLButtonElement).click();
        await settle();
        expect(vi.mocked(invoke)).toHaveBeenCalledWith('download_resume', { id: failed.id });
    });

    it("says why a download failed in the page's language, the value the core gave kept", async () => {
        const film = (title: string, error: string): DownloadRow => ({
            ...episode(0, title, 1, 1),
            kind: 'MOVIE',
            episodeId: null,
            state: 'FAILED',
            error,
            meta: { title }
        });
        const missing = film('Heat', 'File not found on the server (404).');
        const full = film('Ronin', 'Write failed: Input/output error');
        vi.mocked(invoke).mockImplementation((async (name: string) => (name === 'downloads_list' ? [missing, full] : null)) as never);
        const target = render(DownloadsTab as never, {});
        await downloadStore.refresh();
        const reason = (row: DownloadRow) => target.querySelector(`.download[data-id="${row.id}"] .error`)?.textContent;
        try {
            await setLanguage('ar');
            await settle();
            expect(reason(missing)).toBe('لم يُعثر على الملف على الخادم (404).');
            expect(reason(full)).toBe('فشلت الكتابة: \u2068Input/output error\u2069');
            await setLanguage('fr');
            await settle();
            expect(reason(missing)).toBe('Fichier introuvable sur le serveur (404).');
        } finally {
            await setLanguage('en');
        }
    });

    it("keeps each part of a film's line whole in Arabic: the genre, the runtime with its words, the size", async () => {
        const film: DownloadRow = {
            ...episode(0, 'Matrix', 1, 1),
            kind: 'MOVIE',
            episodeId: null,
            totalBytes: 2_500_000_000,
            doneBytes: 2_500_000_000,
            meta: { title: 'The Matrix', genre: 'Action / Sci-Fi', runtime: 136 }
        };
        vi.mocked(invoke).mockImplementation((async (name: string) => (name === 'downloads_list' ? [film] : null)) as never);
        const target = render(DownloadsTab as never, {});
        await downloadStore.refresh();
        try {
            await setLanguage('ar');
            await settle();
            const parts = [...target.querySelectorAll(`.download[data-id="${film.id}"] .details bdi`)].map((part) =>
                part.textContent?.replace(/\s/g, ' ')
            );
            expect(parts).toHaveLength(3);
            expect(parts[0]).toBe('Action / Sci-Fi');
            // The runtime reads as one piece of Arabic: its numbers stay beside their words.
            expect(parts[1]).toMatch(/^2 [\u0600-\u06FF]+ [\u0600-\u06FF]*16 [\u0600-\u06FF]+$/);
        } finally {
            await setLanguage('en');
        }
    });
});
