import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(async () => []),
    listen: vi.fn(async () => () => {})
}));
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));

import { goto } from '$app/navigation';
import { invoke } from '$lib/bridge';
import type { DownloadRow, NewDownload } from '$lib/commands/downloads';
import { setLanguage } from '$lib/i18n/i18n.svelte';
import { downloadStore } from '$lib/stores/downloads.svelte';
import { player } from '$lib/stores/player.svelte';
import { viewport } from '$lib/stores/viewport.svelte';
import { render, stubLayout, unmountAfterEach } from '../mount-for-tests';
import DownloadPill from './DownloadPill.svelte';

unmountAfterEach();
stubLayout();
afterEach(() => {
    player.miniRect = null;
    downloadStore.close();
});

const film = (id: number, state: DownloadRow['state']): DownloadRow => ({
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
    error: state === 'FAILED' ? 'File not found on the server (404).' : null,
    createdAt: id,
    meta: null
});

describe('DownloadPill', () => {
    it('keeps to the corner where lines end and rises above the mini player there, in both directions', async () => {
        viewport.width = 1600;
        viewport.height = 1000;
        downloadStore.pill = true;
        const right = { x: 1100, y: 700, width: 480, height: 270 };
        const left = { x: 120, y: 700, width: 480, height: 270 };
        const top = { x: 1100, y: 20, width: 480, height: 270 };
        const cases: [string, typeof player.miniRect, string][] = [
            ['en', null, ''],
            ['en', right, 'calc(300px + 0.75rem)'],
            ['en', top, ''],
            ['en', left, ''],
            ['ar', null, ''],
            ['ar', left, 'calc(300px + 0.75rem)'],
            ['ar', right, '']
        ];
        try {
            for (const [language, mini, bottom] of cases) {
                await setLanguage(language);
                player.miniRect = mini;
                const target = render(DownloadPill as never, {});
                const pill = target.querySelector<HTMLElement>('.download-pill')!;
                const what = `${language} ${JSON.stringify(mini)}`;
                expect(pill.style.bottom, what).toBe(bottom);
                expect(pill.classList.contains('rtl'), what).toBe(language === 'ar');
                target.remove();
            }
        } finally {
            await setLanguage('en');
        }
    });

    it('says when downloads it covered failed, with a warning, and leads to the Downloads tab', async () => {
        let rows: DownloadRow[] = [];
        vi.mocked(invoke).mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
            if (name === 'download_add') return (args.download as NewDownload).refId;
            return name === 'downloads_list' ? rows : null;
        }) as never);
        const add = (n: number) => ({ kind: 'MOVIE' as const, refId: n, title: `Film ${n}`, url: `http://127.0.0.1:9/${n}.mp4` });
        const target = render(DownloadPill as never, {});
        const shown = () => target.querySelector('.download-pill .body')?.textContent?.replace(/\s+/g, ' ').trim();
        const icon = () => target.querySelector('.download-pill .icon')!.className;

        const cases: [DownloadRow[], string, string][] = [
            [[film(2, 'COMPLETED'), film(1, 'FAILED')], '1 download failed', 'failed'],
            [[film(2, 'FAILED'), film(1, 'FAILED')], '2 downloads failed', 'failed'],
            [[film(2, 'COMPLETED'), film(1, 'COMPLETED')], 'Downloads finished', 'done']
        ];
        for (const [finished, text, kind] of cases) {
            rows = [film(2, 'QUEUED'), film(1, 'DOWNLOADING')];
            await downloadStore.add([add(1), add(2)]);
            rows = finished;
            await downloadStore.refresh();
            flushSync();
            expect(shown(), text).toBe(text);
            expect(icon()).toContain(kind);
        }

        rows = [film(1, 'FAILED')];
        await downloadStore.add([add(1)]);
        await downloadStore.refresh();
        flushSync();
        target.querySelector<HTMLButtonElement>('.download-pill .view')!.click();
        expect(vi.mocked(goto)).toHaveBeenCalledWith('/recordings?tab=downloads');
        flushSync();
        expect(target.querySelector('.download-pill')).toBeNull();
    });
});
