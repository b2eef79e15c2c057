// Plays a live channel from the browse screens until the player controller takes this job
// over: one native player at the page's preview rectangle, loaded with the channel's stream.
// The controller replaces `play` and keeps the members the screens read.
import type { Channel } from '$lib/commands/library';
import type { PlayerBounds } from '$lib/commands/player';
import { channelsApi, playerApi } from './library-api';
import { showError } from './toasts.svelte';

export type LiveView = 'inline' | 'fullscreen' | 'mini' | 'hidden';

class LivePlayback {
    // The live channel the player shows, and how.
    channel = $state.raw<Channel | null>(null);
    view = $state<LiveView>('hidden');
    // Where the inline video goes, in page pixels; null while no screen offers a place.
    inlineBounds = $state.raw<PlayerBounds | null>(null);
    liveGroupKey = $state<string | null>(null);
    #playerId: number | null = null;

    async play(channel: Channel, view: LiveView, groupKey: string | null) {
        this.channel = channel;
        this.view = view;
        this.liveGroupKey = groupKey;
        try {
            const bounds = this.inlineBounds ?? { x: 0, y: 0, width: 0, height: 0 };
            this.#playerId ??= await playerApi.create(bounds);
            await playerApi.load(this.#playerId, channel.streamUrl, {});
            await playerApi.setVisible(this.#playerId, true);
        } catch (error) {
            showError(error);
            return;
        }
        channelsApi.touch(channel.id).catch(() => {});
    }

    setInlineBounds(bounds: PlayerBounds | null) {
        this.inlineBounds = bounds;
        if (bounds && this.view === 'inline' && this.#playerId !== null)
            playerApi.setBounds(this.#playerId, bounds).catch(() => {});
    }

    setView(view: LiveView) {
        this.view = view;
    }

    // The screen that showed the inline video is gone: the video stops showing.
    leftPage() {
        if (this.view !== 'inline') return;
        this.view = 'hidden';
        if (this.#playerId !== null) playerApi.setVisible(this.#playerId, false).catch(() => {});
    }
}

export const livePlayback = new LivePlayback();
