// Catch-up for the player: the links it asks for while seeking in a programme that already
// aired, and the lists the catch-up dialog shows. Registered once when the page starts.
import { registerPlaybackServices } from '$lib/player/services';
import { catchupApi } from './library-api';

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
