// What the browse screens need of the player for live channels: the channel shown and how,
// the preview rectangle a screen lends, and playing a channel. The player controller does
// the work; this keeps the screens' view of it in one place.
import type { Channel } from '$lib/commands/library';
import type { PlayerBounds } from '$lib/commands/player';
import { player } from '$lib/player/controller.svelte';
import { play, setInlineBounds } from '$lib/player/play';

export type LiveView = 'inline' | 'fullscreen' | 'mini' | 'hidden';

class LivePlayback {
    // The live channel the player shows (not a catch-up programme), and how.
    get channel(): Channel | null {
        const now = player.now;
        return now?.kind === 'live' && !now.catchup ? (now.channel as unknown as Channel) : null;
    }

    get view(): LiveView {
        return player.view;
    }

    // The channel the lists mark as playing: shown somewhere, and not failed.
    get playingId(): number | null {
        const live = this.channel;
        return live && player.view !== 'hidden' && !player.failed ? live.id : null;
    }

    get inlineBounds(): PlayerBounds | null {
        return player.inlineBounds;
    }

    get liveGroupKey(): string | null {
        return player.liveGroupKey ?? null;
    }

    set liveGroupKey(key: string | null) {
        player.liveGroupKey = key;
    }

    async play(channel: Channel, view: LiveView, groupKey: string | null) {
        await play({ channel: { ...channel }, view: view === 'inline' ? 'inline' : 'fullscreen', group: groupKey });
    }

    setInlineBounds(bounds: PlayerBounds | null) {
        setInlineBounds(bounds);
    }

    // Lends the element's rectangle, in whole pixels, as the inline video's place.
    lendPreview(element: HTMLElement | undefined) {
        if (!element) return;
        const box = element.getBoundingClientRect();
        setInlineBounds({
            x: Math.round(box.left),
            y: Math.round(box.top),
            width: Math.round(box.width),
            height: Math.round(box.height)
        });
    }

    // Whether the preview shows this channel: from the moment it was asked for, while it
    // starts and reconnects, until it has failed. The side panel's button reads "LIVE" and
    // enlarges exactly then, so its text and what it does never disagree.
    previews(channelId: number): boolean {
        return this.channel?.id === channelId && this.view === 'inline' && !player.failed;
    }

    // Plays the channel inline, or full screen with the group to zap in when the preview
    // shows it already; a failed preview is started again.
    playOrEnlarge(channel: Channel, groupKey: string | null) {
        if (this.previews(channel.id)) {
            this.liveGroupKey = groupKey;
            this.setView('fullscreen');
        } else {
            void this.play(channel, 'inline', groupKey);
        }
    }

    // The mini player moves into a screen's preview only when the screen names its channel:
    // a preview never shows one channel's state under another's name.
    adoptMini(namedId: number | null | undefined) {
        const live = this.channel;
        if (live && this.view === 'mini' && live.id === namedId) this.setView('inline');
    }

    // The screen now names another channel than the one its preview plays (another
    // category, a search, a hidden channel): the playing one goes on in the mini player.
    previewNames(namedId: number | null | undefined) {
        const live = this.channel;
        if (live && this.view === 'inline' && namedId != null && namedId !== live.id) this.setView('mini');
    }

    // A channel the user hides stops when it is the one the preview shows.
    stopIfShown(channel: Channel) {
        if (this.channel?.id === channel.id && this.view === 'inline') void player.stop().catch(() => {});
    }

    setView(view: LiveView) {
        if (view === 'fullscreen') void player.restore();
        else player.view = view;
    }

    // The screen that showed the inline video is gone: the mini player takes over, or the
    // playback ends, as the settings say.
    leftPage() {
        if (player.view !== 'inline') return;
        void player.leftPage();
    }
}

export const livePlayback = new LivePlayback();
