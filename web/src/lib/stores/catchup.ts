// Catch-up for the player: the links it asks for while seeking in a programme that already
// aired, and the lists the catch-up dialog shows. Registered once when the page starts.
import type { Channel } from '$lib/commands/library';
import { translate } from '$lib/i18n/i18n.svelte';
import { player } from '$lib/player/controller.svelte';
import { registerPlaybackServices } from '$lib/player/services';
import { catchupApi } from './library-api';
import { showError } from './toasts.svelte';

export function registerCatchupServices() {
    registerPlaybackServices({
        catchupLink: async (channelId, start, end) => {
            const link = await catchupApi.link(channelId, start, end);
            if (!link) throw new Error('no catch-up link');
            return link;
        },
        catchupList: (channelId) => catchupApi.list(channelId)
    });
}

// The archive address of a whole programme; null when the channel has none for it.
export function catchupUrl(channelId: number, start: number, end: number): Promise<string | null> {
    return catchupApi.url(channelId, start, end);
}

// Plays a programme that already aired from its start, as the Live TV and Guide screens do:
// the archive address of the whole programme, or the toast that there is none. Answers
// whether it started.
export async function playProgrammeCatchup(
    channel: Channel,
    programme: { title: string; startTime: number; endTime: number }
): Promise<boolean> {
    let url: string | null = null;
    try {
        url = await catchupUrl(channel.id, programme.startTime, programme.endTime);
    } catch {
        url = null;
    }
    if (!url) {
        showError(translate('live.catchup_unavailable'));
        return false;
    }
    await player.playCatchup({ ...channel }, url, {
        title: programme.title,
        start: programme.startTime,
        end: programme.endTime
    });
    return true;
}
