// What the player asks of other parts of the page that may not be present: catch-up links
// and lists from the guide, recordings, subtitle files and saved subtitles. Each part
// registers its functions when it exists; until then the player behaves as if the service
// answered nothing (no catch-up link, no recording button, the chosen file itself).
import type { SavedSubtitle } from '$lib/commands/subtitles';
import type { PlayerChannel } from './items';

export interface CatchupLink {
    url: string;
    // The start of the window the address plays, floored by the provider, in ms.
    start: number;
}

export interface CatchupEntry {
    start: number;
    end: number;
    title: string;
    description?: string | null;
    url: string;
}

export interface PlaybackServices {
    catchupLink?: (channelId: number, start: number, end: number) => Promise<CatchupLink>;
    catchupList?: (channelId: number) => Promise<CatchupEntry[]>;
    recordingAdd?: (channel: PlayerChannel, title: string | null) => Promise<number>;
    recordingStop?: (id: number) => Promise<unknown>;
    subtitlePrepare?: (path: string) => Promise<string>;
    subtitleOffset?: (content: string, offset: number) => Promise<unknown>;
    // The subtitle saved for a movie or episode (its content key), or null.
    savedSubtitle?: (content: string) => Promise<SavedSubtitle | null>;
    // Gives the player the subtitle look of the settings.
    applySubStyle?: () => Promise<unknown> | void;
    // Restores the item's saved subtitle after each loaded file.
    restoreSubtitle?: () => Promise<unknown> | void;
    // Asks the alternative sources to retry the failed stream; answers false when it cannot.
    retryFailed?: () => boolean;
}

export const services: PlaybackServices = {};

export function registerPlaybackServices(added: PlaybackServices) {
    Object.assign(services, added);
}
