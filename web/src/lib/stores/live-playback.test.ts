import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(async () => null),
    listen: vi.fn(async () => () => {})
}));

import type { Channel } from '$lib/commands/library';
import { player } from '$lib/player/controller.svelte';
import { livePlayback } from './live-playback.svelte';

const channel = (id: number) => ({ id, playlistId: 1, name: `Channel ${id}`, streamUrl: `http://tv.test/${id}.ts` }) as Channel;

function showing(id: number, view: 'inline' | 'mini' | 'fullscreen') {
    player.now = { kind: 'live', channel: { ...channel(id) } };
    player.view = view;
    player.loadError = null;
    player.reconnecting = false;
}

afterEach(() => {
    player.now = null;
    player.view = 'hidden';
});

describe('live playback as the screens see it', () => {
    it('marks the channel as playing only while it plays, not after it failed', () => {
        showing(5, 'inline');
        expect(livePlayback.playingId).toBe(5);
        player.reconnecting = true;
        player.loadError = 'loading failed';
        expect(livePlayback.playingId).toBe(5);
        player.reconnecting = false;
        expect(livePlayback.playingId).toBeNull();
    });

    it('moves the mini player into a preview only when the screen names its channel', () => {
        const cases: { named: number | null; view: string }[] = [
            { named: 6, view: 'mini' },
            { named: null, view: 'mini' },
            { named: 5, view: 'inline' }
        ];
        for (const { named, view } of cases) {
            showing(5, 'mini');
            livePlayback.adoptMini(named);
            expect(player.view, `named ${named}`).toBe(view);
        }
    });

    it('lets the preview play only the channel the screen names; another goes on in the mini player', () => {
        const cases: { view: 'inline' | 'fullscreen'; named: number | null; after: string }[] = [
            { view: 'inline', named: 5, after: 'inline' },
            { view: 'inline', named: null, after: 'inline' },
            { view: 'inline', named: 6, after: 'mini' },
            { view: 'fullscreen', named: 6, after: 'fullscreen' }
        ];
        for (const { view, named, after } of cases) {
            showing(5, view);
            livePlayback.previewNames(named);
            expect(player.view, `${view} naming ${named}`).toBe(after);
        }
    });

    it("gives the side panel's button one meaning: LIVE enlarges the preview from its start, Play plays", () => {
        const cases: { what: string; state: () => void; live: boolean }[] = [
            { what: 'just asked for, nothing loaded yet', state: () => showing(5, 'inline'), live: true },
            { what: 'reconnecting', state: () => ((player.loadError = 'loading failed'), (player.reconnecting = true)), live: true },
            { what: 'failed', state: () => (player.loadError = 'loading failed'), live: false },
            { what: 'in the mini player', state: () => showing(5, 'mini'), live: false },
            { what: 'another channel', state: () => showing(6, 'inline'), live: false }
        ];
        const playChannel = vi.spyOn(player, 'playChannel').mockResolvedValue();
        const restore = vi.spyOn(player, 'restore').mockResolvedValue();
        for (const c of cases) {
            showing(5, 'inline');
            c.state();
            playChannel.mockClear();
            restore.mockClear();
            expect(livePlayback.previews(5), c.what).toBe(c.live);
            livePlayback.playOrEnlarge(channel(5), 'News');
            expect([restore.mock.calls.length, playChannel.mock.calls.length], c.what).toEqual(c.live ? [1, 0] : [0, 1]);
        }
    });

    it('stops a hidden channel that the preview shows, and nothing else', () => {
        const stop = vi.spyOn(player, 'stop').mockResolvedValue();
        showing(5, 'inline');
        livePlayback.stopIfShown(channel(6));
        showing(5, 'mini');
        livePlayback.stopIfShown(channel(5));
        expect(stop).not.toHaveBeenCalled();
        showing(5, 'inline');
        livePlayback.stopIfShown(channel(5));
        expect(stop).toHaveBeenCalledTimes(1);
    });
});
