import { flushSync } from 'svelte';
import { beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn(async () => () => {})
}));

import { invoke } from '$lib/bridge';
import { multi } from '$lib/player/multi/multi.svelte';
import { app } from '$lib/stores/app.svelte';
import { render, unmountAfterEach } from '../mount-for-tests';
import ChannelPicker from './ChannelPicker.svelte';

unmountAfterEach();

beforeAll(() => {
    globalThis.ResizeObserver ??= class {
        observe() {}
        unobserve() {}
        disconnect() {}
    } as never;
});

const PLAYLISTS = [
    { id: 1, name: 'Home TV', url: 'http://tv.test/a.m3u' },
    { id: 2, name: 'Demo', url: 'vexa://demo' },
    { id: 3, name: 'Cable', url: 'http://tv.test/b.m3u' }
];

async function settle() {
    for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
    flushSync();
}

describe('ChannelPicker', () => {
    it('lists the live groups and channels of the chosen playlist, without the hidden demo, each with its logo or letters', async () => {
        vi.mocked(invoke).mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
            if (name === 'channel_groups') return [{ name: `Group ${args.playlistId}`, count: 2 }];
            if (name === 'prefs_get_all') return {};
            if (name === 'channels_query') {
                const query = args.query as { playlistId: number; group: string | null; offset: number };
                if (query.offset > 0) return [];
                return [1, 2].map((n) => ({
                    id: query.playlistId * 10 + n,
                    name: `P${query.playlistId} ${query.group ?? 'all'} ${n}`,
                    streamUrl: `http://tv.test/${query.playlistId}/${n}.ts`,
                    groupName: `Group ${query.playlistId}`,
                    logoUrl: n === 1 ? `http://tv.test/logo/${query.playlistId}.png` : null
                }));
            }
            return null;
        }) as never);
        app.activeId = 1;
        app.prefs = {};
        multi.pickerTarget = 0;
        multi.pickerGroup = null;
        const target = render(ChannelPicker as never, { playlists: PLAYLISTS, activePlaylistId: 1 });
        await settle();

        const doc = target.ownerDocument;
        const [playlistSelect, groupSelect] = [...doc.querySelectorAll('.filters select')] as HTMLSelectElement[];
        const names = () => [...doc.querySelectorAll('.list .row .name')].map((row) => row.textContent);
        expect([...playlistSelect.options].map((option) => option.textContent)).toEqual(['Home TV', 'Cable']);
        expect([...groupSelect.options].map((option) => option.textContent)).toEqual(['All channels', 'Favourites', 'History', 'Group 1']);
        expect(names()).toEqual(['P1 all 1', 'P1 all 2']);
        // A logo that fails to load, like a channel without one, shows the channel's letters.
        const logos = () => [...doc.querySelectorAll('.list .row > .logo')].map((logo) => logo.querySelector('img') ? 'img' : logo.textContent);
        expect(logos()).toEqual(['img', 'P1']);
        doc.querySelector('.list .row .logo img')!.dispatchEvent(new Event('error'));
        flushSync();
        expect(logos()).toEqual(['P1', 'P1']);

        groupSelect.value = '3';
        groupSelect.dispatchEvent(new Event('change', { bubbles: true }));
        await settle();
        expect(names()).toEqual(['P1 Group 1 1', 'P1 Group 1 2']);

        playlistSelect.value = '3';
        playlistSelect.dispatchEvent(new Event('change', { bubbles: true }));
        await settle();
        expect([...groupSelect.options].map((option) => option.textContent)).toEqual(['All channels', 'Favourites', 'History', 'Group 3']);
        expect(names()).toEqual(['P3 all 1', 'P3 all 2']);
        multi.pickerTarget = null;
    });
});
