import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(async () => []),
    listen: vi.fn(async () => () => {})
}));

import { downloadStore } from '$lib/stores/downloads.svelte';
import { player } from '$lib/stores/player.svelte';
import { viewport } from '$lib/stores/viewport.svelte';
import { render, unmountAfterEach } from '../mount-for-tests';
import DownloadPill from './DownloadPill.svelte';

unmountAfterEach();
afterEach(() => {
    player.miniRect = null;
    downloadStore.pill = false;
});

describe('DownloadPill', () => {
    it('rises above the mini player in its corner, and stays in place for one elsewhere', () => {
        viewport.width = 1600;
        viewport.height = 1000;
        downloadStore.pill = true;
        const target = render(DownloadPill as never, {});
        const pill = () => target.querySelector<HTMLElement>('.download-pill')!;
        const cases: [typeof player.miniRect, string][] = [
            [null, ''],
            [{ x: 1100, y: 700, width: 480, height: 270 }, 'calc(300px + 0.75rem)'],
            [{ x: 1100, y: 20, width: 480, height: 270 }, ''],
            [{ x: 120, y: 700, width: 480, height: 270 }, '']
        ];
        for (const [mini, bottom] of cases) {
            player.miniRect = mini;
            flushSync();
            expect(pill().style.bottom, JSON.stringify(mini)).toBe(bottom);
        }
    });
});
