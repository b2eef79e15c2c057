import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn(async () => () => {})
}));

import { invoke } from '$lib/bridge';
import type { EpgSource } from '$lib/commands/library';
import { setLanguage } from '$lib/i18n/i18n.svelte';
import { app } from '$lib/stores/app.svelte';
import { render, settle, unmountAfterEach } from '../mount-for-tests';
import GuideSourcesSection from './GuideSourcesSection.svelte';

unmountAfterEach();
afterEach(async () => {
    await setLanguage('en');
});

describe('guide sources section', () => {
    it("says why a source failed in the page's language", async () => {
        // Shaped as epg_sources answers a source whose last import failed.
        const source: EpgSource = {
            id: 'own-1',
            playlistId: 2,
            name: 'Guide',
            url: 'http://127.0.0.1:9/guide.xml',
            selected: true,
            lastSynced: 1_700_000_000_000,
            lastError: 'TV guide not found. Check the guide URL.',
            channels: null
        };
        vi.mocked(invoke).mockImplementation((async (name: string) => {
            if (name === 'epg_sources') return [source];
            if (name === 'epg_coverage') return { channels: 10, withGuide: 0, fillGaps: true };
            return null;
        }) as never);
        app.playlists = [{ id: 2, name: 'Mine', url: 'http://127.0.0.1:9/list.m3u', lastSynced: 1 }] as never;
        app.activeId = 2;
        await setLanguage('de');
        const target = render(GuideSourcesSection as never, {});
        await settle();
        expect(target.querySelector('.source .status.error')?.textContent).toBe(
            'TV-Guide nicht gefunden. Prüfen Sie die URL des Guides.'
        );
    });
});
