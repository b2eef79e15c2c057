// Home's first reads: what the user was watching, the recent and favourite channels, the live
// groups and the catalogue's genres. They depend on the playlist alone, so at start they go
// out as soon as the playlist is known, beside the rest of the start, rather than once Home
// has rendered; Home's first load then takes their answers.
import { invoke } from '$lib/bridge';
import type { Channel, GroupCount } from '$lib/commands/library';
import type { ContinueEntry } from '$lib/commands/watch';
import { moviesApi, seriesApi } from '$lib/stores/catalogue-api';
import { channelsApi } from '$lib/stores/library-api';

export const LIST_LIMIT = 20;

export interface FirstReads {
    entries: ContinueEntry[] | null;
    recent: Channel[] | null;
    favorites: Channel[] | null;
    groups: GroupCount[] | null;
    // Null for a playlist without a catalogue; otherwise movie and series genres.
    genres: [GroupCount[] | null, GroupCount[] | null] | null;
}

// A call whose failure leaves the section as it was.
export async function orNull<T>(promise: Promise<T>): Promise<T | null> {
    try {
        return await promise;
    } catch {
        return null;
    }
}

// The reads go out together: Home's rows wait for the slowest of them, not for their sum.
export async function readFirst(playlistId: number, liveOnly: boolean): Promise<FirstReads> {
    const [entries, recent, favorites, groups, genres] = await Promise.all([
        orNull(invoke('watch_continue', { playlistId, limit: LIST_LIMIT, mediaOnly: true })),
        orNull(channelsApi.query({ playlistId, sort: 'recent', limit: LIST_LIMIT })),
        orNull(channelsApi.query({ playlistId, favoritesOnly: true, limit: LIST_LIMIT })),
        orNull(channelsApi.groups(playlistId)),
        liveOnly ? null : Promise.all([orNull(moviesApi.genres(playlistId)), orNull(seriesApi.genres(playlistId))])
    ]);
    return { entries, recent, favorites, groups, genres };
}

let early: { playlistId: number; liveOnly: boolean; reads: Promise<FirstReads> } | null = null;

// Sends the reads ahead of Home's first load.
export function sendFirstReadsEarly(playlistId: number, liveOnly: boolean) {
    early = { playlistId, liveOnly, reads: readFirst(playlistId, liveOnly) };
}

// The reads sent early, once, if they are for this playlist; otherwise (and afterwards) new
// ones, so that a later load never shows older answers than it asked for.
export function takeFirstReads(playlistId: number, liveOnly: boolean): Promise<FirstReads> {
    const sent = early;
    early = null;
    if (sent && sent.playlistId === playlistId && sent.liveOnly === liveOnly) return sent.reads;
    return readFirst(playlistId, liveOnly);
}
