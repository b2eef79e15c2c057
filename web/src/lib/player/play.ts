// The one entry the screens call to play something in the main player, and the inline
// preview rectangle a screen lends the player. Failures show as a toast.
import type { Bounds } from '$lib/commands/player';
import { showError } from '$lib/stores/toasts.svelte';
import { player } from './controller.svelte';
import type { CatchupProgramme, PlayerChannel, PlayerVod } from './items';

export type PlayTarget =
    // A live channel, full window or in the screen's preview rectangle; `group` is the
    // group it was chosen from, which zapping then follows.
    | { channel: PlayerChannel; view?: 'fullscreen' | 'inline'; group?: string | null }
    | { channel: PlayerChannel; catchupUrl: string; programme: CatchupProgramme }
    | { vod: PlayerVod; start?: number | null }
    | { url: string; title?: string };

export async function play(target: PlayTarget): Promise<void> {
    try {
        if ('catchupUrl' in target) await player.playCatchup(target.channel, target.catchupUrl, target.programme);
        else if ('channel' in target) await player.playChannel(target.channel, target.view ?? 'fullscreen', target.group);
        else if ('vod' in target) await player.playVod(target.vod, target.start ?? null);
        else await player.playUrl(target.url, target.title);
    } catch (error) {
        showError(error);
    }
}

// The rectangle (CSS pixels) of a screen's live preview, or null when the screen has none.
export function setInlineBounds(rect: Bounds | null) {
    player.inlineBounds = rect;
}
