// The desktop's media controls: what plays is reported with media_session (again whenever
// it changes, and every 15 s of playback for the position), and the media keys' commands
// come back as media://command and become the player's actions.
import { untrack } from 'svelte';
import { invoke, listen } from '$lib/bridge';
import type { MediaState } from '$lib/commands/app';
import { player } from './controller.svelte';

export function mediaState(visible: boolean): MediaState {
    const now = player.now;
    return {
        active: now !== null,
        playing: now !== null && !player.paused && !player.idle,
        // The desktop's controls lay the title out themselves: without the page's direction marks.
        title: player.title.replace(/[\u2066-\u2069]/g, ''),
        subtitle: now?.kind === 'live' ? 'Live TV' : now?.kind === 'episode' ? now.series.name : '',
        duration: player.duration,
        live: player.isLive,
        video: player.view !== 'hidden' && visible,
        tick: Math.floor(player.timePos / 15),
        position: 0
    };
}

export function onMediaCommand(payload: unknown) {
    const command = payload as { action?: string; position?: unknown } | null;
    if (!player.now || !command) return;
    const live = player.isLive;
    switch (command.action) {
        case 'toggle':
            void player.togglePause().catch(() => {});
            break;
        case 'play':
            if (player.paused) void player.togglePause().catch(() => {});
            break;
        case 'pause':
            if (!player.paused) void player.togglePause().catch(() => {});
            break;
        case 'seek':
            if (typeof command.position === 'number') player.seekTo(command.position);
            break;
        case 'next':
            if (live) window.dispatchEvent(new KeyboardEvent('keydown', { key: 'MediaTrackNext' }));
            else {
                const next = player.nextEpisode();
                if (next) void player.playOtherEpisode(next).catch(() => {});
            }
            break;
        case 'previous':
            if (live) window.dispatchEvent(new KeyboardEvent('keydown', { key: 'MediaTrackPrevious' }));
            else player.seekTo(0);
            break;
    }
}

// Starts both directions; answers the function that ends them.
export function startMediaSession(visible: () => boolean): () => void {
    const stopEffect = $effect.root(() => {
        // The state as text: when it comes out the same (the position moved within one 15 s
        // interval) the effect does not run, so nothing is sent.
        const state = $derived(JSON.stringify(mediaState(visible())));
        $effect(() => {
            // The position is read when the state is sent, not followed.
            const sent: MediaState = { ...JSON.parse(state), position: untrack(() => player.timePos) };
            void invoke('media_session', { state: sent }).catch(() => {});
        });
    });
    const stopListening = listen('media://command', onMediaCommand);
    return () => {
        stopEffect();
        void stopListening.then((stop) => stop());
    };
}
