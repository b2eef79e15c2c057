import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(async () => null),
    listen: vi.fn(async () => () => {})
}));
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));

import { setLanguage } from '$lib/i18n/i18n.svelte';
import { floats } from '$lib/shell/floats.svelte';
import { app } from '$lib/stores/app.svelte';
import { loadingPanel as panel } from '$lib/stores/loading-panel.svelte';
import { player } from '$lib/stores/player.svelte';
import { viewport } from '$lib/stores/viewport.svelte';
import { render, stubLayout, unmountAfterEach } from '../mount-for-tests';
import LoadingPanel from './LoadingPanel.svelte';

unmountAfterEach();
stubLayout();
afterEach(async () => {
    panel.close();
    player.miniRect = null;
    floats.boxes = {};
    await setLanguage('en');
});

describe('loading panel bar', () => {
    it('keeps to the corner where lines end and stands above the download pill and the mini player there', async () => {
        viewport.width = 1600;
        viewport.height = 1000;
        app.playlists = [{ id: 2, name: 'Held', url: 'http://127.0.0.1:9/held.m3u', lastSynced: null }] as never;
        app.sync = { status: 'syncing', playlistId: 2, running: ['download'], finished: [] } as never;
        // The mini player's default corners: lower right, and lower left when the page reads right to left.
        const right = { x: 1100, y: 700, width: 480, height: 270 };
        const left = { x: 120, y: 700, width: 480, height: 270 };
        const top = { x: 1100, y: 20, width: 480, height: 270 };
        const cases: [string, number | null, typeof player.miniRect, string][] = [
            ['en', null, null, ''],
            ['en', 900, null, 'calc(100px + 0.75rem)'],
            ['en', null, right, 'calc(300px + 0.75rem)'],
            // The download pill already stands above the mini player: the bar goes above both.
            ['en', 610, right, 'calc(390px + 0.75rem)'],
            ['en', null, left, ''],
            ['en', null, top, ''],
            ['ar', null, null, ''],
            ['ar', 900, null, 'calc(100px + 0.75rem)'],
            ['ar', 610, left, 'calc(390px + 0.75rem)'],
            ['ar', null, right, '']
        ];
        for (const [language, pillTop, mini, bottom] of cases) {
            await setLanguage(language);
            floats.boxes = pillTop === null ? {} : { pill: { top: pillTop, left: 0, right: 100 } };
            player.miniRect = mini;
            panel.onSync(app.sync);
            panel.mode = 'pill';
            const target = render(LoadingPanel as never, {});
            const bar = target.querySelector<HTMLElement>('button.pill')!;
            const what = `${language} ${pillTop} ${JSON.stringify(mini)}`;
            expect(bar.style.bottom, what).toBe(bottom);
            expect(bar.classList.contains('rtl'), what).toBe(language === 'ar');
            target.remove();
        }
    });
});

describe('loading panel result', () => {
    it("says why a load failed in the page's language, with the core's value kept", async () => {
        app.playlists = [{ id: 3, name: 'Gone', url: 'http://127.0.0.1:9/gone.m3u', lastSynced: null }] as never;
        const cases: [string, string, string][] = [
            ['fr', 'Playlist not found. Check the URL.', "Playlist introuvable. Vérifiez l'URL."],
            ['de', 'Server error (502). Try again later.', 'Serverfehler (502). Versuchen Sie es später erneut.'],
            ['ar', 'Cannot reach server. Check your internet connection.', 'تعذّر الوصول إلى الخادم. تحقق من اتصالك بالإنترنت.']
        ];
        for (const [language, sent, shown] of cases) {
            await setLanguage(language);
            panel.close();
            panel.onSync({ status: 'syncing', playlistId: 3, running: ['download'], finished: [] } as never);
            // The layout hands the panel the core's state as it stands.
            app.sync = { status: 'error', playlistId: 3, message: sent } as never;
            panel.onSync(app.sync);
            const target = render(LoadingPanel as never, {});
            expect(target.querySelector('.panel .message')?.textContent, language).toBe(shown);
        }
    });
});
