// Commands of the library the page calls. The settings objects are stored whole under a
// key ("app" holds the page's settings); a key never stored reads as null.
import type { Json } from './json';

// One playlist row as the core lists it; the frame reads only these members.
export interface PlaylistRow {
    id: number;
    name: string;
    liveOnly?: boolean;
    [other: string]: Json | undefined;
}

// What the player records of what plays: `type` "LIVE", "VOD" or "SERIES".
export interface WatchUpdate {
    type: 'LIVE' | 'VOD' | 'SERIES';
    channelId?: number | null;
    vodId?: number | null;
    seriesId?: number | null;
    episodeId?: string | null;
    progressMs?: number;
    durationMs?: number;
}

export interface ChannelQuery {
    playlistId: number;
    group?: string | null;
    search?: string | null;
    favoritesOnly?: boolean;
    offset?: number;
    limit?: number;
}

export interface LibraryCommands {
    playlists_list: { args: undefined; answer: PlaylistRow[] };
    settings_get: { args: { key: string }; answer: Json };
    settings_set: { args: { key: string; value: Json | object }; answer: null };
    watch_record: { args: { update: WatchUpdate; forceSync?: boolean }; answer: number };
    watch_series_history: { args: { seriesId: number }; answer: (WatchUpdate & { progressMs: number; durationMs: number })[] };
    channel_touch: { args: { id: number }; answer: null };
    channels_query: { args: { query: ChannelQuery }; answer: Json[] };
    channel_groups: { args: { playlistId: number }; answer: { name: string; count: number }[] };
}
