import { flushSync } from 'svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(async () => null),
    listen: vi.fn(async () => () => {})
}));

import { invoke } from '$lib/bridge';
import { player } from './controller.svelte';
import { mediaState, onMediaCommand, startMediaSession } from './media-session.svelte';

const channel = { id: 1, name: 'News', streamUrl: 'http://tv.test/1.ts' };

beforeEach(() => {
    player.now = null;
    player.view = 'hidden';
});

// A live channel playing full window, `timePos` seconds in.
function playingLive(timePos: number) {
    player.now = { kind: 'live', channel };
    player.view = 'fullscreen';
    player.paused = false;
    player.idle = false;
    player.timePos = timePos;
}

describe('media controls', () => {
    it('reports a live channel, a catch-up programme and nothing', () => {
        playingLive(47);
        expect(mediaState(true)).toMatchObject({ active: true, playing: true, title: 'News', subtitle: 'Live TV', live: true, video: true, tick: 3 });
        player.now = { kind: 'live', channel, catchup: { title: 'Match', start: 0, end: 1 } };
        expect(mediaState(false)).toMatchObject({ title: 'News · Match', subtitle: 'Live TV', live: false, video: false });
        player.now = null;
        expect(mediaState(true)).toMatchObject({ active: false, playing: false });
    });

    it('turns the keys into the player\'s actions, only while something plays', () => {
        const toggle = vi.spyOn(player, 'togglePause').mockResolvedValue();
        const seek = vi.spyOn(player, 'seekTo').mockImplementation(() => {});
        const keys: string[] = [];
        const onKey = (event: KeyboardEvent) => keys.push(event.key);
        window.addEventListener('keydown', onKey);
        onMediaCommand({ action: 'toggle' });
        expect(toggle).not.toHaveBeenCalled();
        player.now = { kind: 'live', channel };
        player.paused = true;
        onMediaCommand({ action: 'pause' });
        onMediaCommand({ action: 'play' });
        onMediaCommand({ action: 'next' });
        onMediaCommand({ action: 'seek', position: null });
        player.now = { kind: 'url', url: 'x', title: 'x' };
        onMediaCommand({ action: 'previous' });
        window.removeEventListener('keydown', onKey);
        expect(toggle).toHaveBeenCalledTimes(1);
        expect(keys).toEqual(['MediaTrackNext']);
        expect(seek.mock.calls).toEqual([[0]]);
    });

    it('sends the state when it changes, and not for a position that stays in its 15 s interval', () => {
        playingLive(31);
        const calls = vi.mocked(invoke).mock.calls;
        calls.length = 0;
        const stop = startMediaSession(() => true);
        flushSync();
        const sent = () => calls.filter(([name]) => name === 'media_session').map(([, args]) => (args as { state: { tick: number; position: number; playing: boolean } }).state);
        expect(sent()).toMatchObject([{ tick: 2, position: 31, playing: true }]);
        for (const time of [32, 40.5, 44.9]) {
            player.timePos = time;
            flushSync();
        }
        expect(sent()).toHaveLength(1);
        player.timePos = 45.2;
        flushSync();
        player.paused = true;
        flushSync();
        expect(sent().slice(1)).toMatchObject([
            { tick: 3, position: 45.2, playing: true },
            { tick: 3, position: 45.2, playing: false }
        ]);
        stop();
    });
});
