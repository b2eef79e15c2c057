// Commands of the library the page calls. The settings objects are stored whole under a
// key ("app" holds the page's settings); a key never stored reads as null.
import type { Json } from './json';

// One playlist row as the core lists it; the page reads only these members.
export interface PlaylistRow {
    id: number;
    name: string;
    url?: string | null;
    lastSynced?: number | null;
    hasPin?: boolean;
    liveOnly?: boolean;
    [other: string]: Json | undefined;
}

// The progress of a playlist load (`sync_state`, "sync://state"): "idle", "syncing",
// "done" or "error", with the load's own members.
export interface SyncProgress {
    status: 'idle' | 'syncing' | 'done' | 'error' | (string & {});
    playlistId?: number;
    [other: string]: Json | undefined;
}

// One live channel as the core answers it.
export interface Channel {
    id: number;
    playlistId: number;
    streamId: string | null;
    name: string;
    logoUrl: string | null;
    streamUrl: string;
    groupName: string | null;
    tvgId: string | null;
    tvgChno: number | null;
    catchup: string | null;
    catchupSource: string | null;
    catchupDays: number;
    sortOrder: number;
    isFavorite: boolean;
    lastWatched: number | null;
    watchCount: number;
}

export type ChannelSort = 'default' | 'name' | 'number' | 'recent' | 'most-watched';

// Which channels a list shows and in which order; the core filters, sorts and pages.
export interface ChannelQuery {
    playlistId: number;
    group?: string | null;
    favoritesOnly?: boolean;
    recentOnly?: boolean;
    search?: string | null;
    sort?: ChannelSort;
    offset?: number;
    limit?: number;
    hiddenGroups?: string[];
    includeHidden?: boolean;
}

// A category with the number of its items.
export interface GroupCount {
    name: string;
    count: number;
}

export interface Programme {
    id: number;
    channelTvgId: string;
    title: string;
    description: string | null;
    startTime: number;
    endTime: number;
    category: string | null;
}

// A programme that can be watched again, with its archive address.
export interface CatchupEntry {
    title: string;
    description: string | null;
    start: number;
    end: number;
    url: string;
}

export interface CatchupLink {
    url: string;
    start: number;
}

// A guide source of a playlist (`playlistId` null: shared by every playlist) and what its
// last import gave.
export interface EpgSource {
    id: string;
    playlistId: number | null;
    name: string;
    url: string;
    selected: boolean;
    lastSynced: number | null;
    lastError: string | null;
    channels: number | null;
}

// How many of a playlist's channels have programmes, and its fill-gaps preference.
export interface GuideCoverage {
    channels: number;
    withGuide: number;
    fillGaps: boolean;
}

export interface NowNext {
    now: Programme | null;
    next: Programme | null;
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

export interface LibraryCommands {
    playlists_list: { args: undefined; answer: PlaylistRow[] };
    playlist_get: { args: { id: number }; answer: PlaylistRow | null };
    playlist_add: { args: { playlist: Json | object }; answer: number };
    playlist_update: { args: { id: number; playlist: Json | object }; answer: null };
    playlist_delete: { args: { id: number }; answer: null };
    playlist_counts: { args: { id: number }; answer: Json };
    demo_seed: { args: undefined; answer: Json };
    sync_start: { args: { playlistId: number }; answer: boolean };
    sync_state: { args: undefined; answer: SyncProgress };
    sync_cancel: { args: undefined; answer: null };
    sync_check_due: { args: undefined; answer: Json };
    channels_query: { args: { query: ChannelQuery }; answer: Channel[] };
    channels_count: { args: { playlistId: number; group: string | null }; answer: number };
    channels_count_q: { args: { query: ChannelQuery }; answer: number };
    channel_groups: { args: { playlistId: number }; answer: GroupCount[] };
    channel_get: { args: { id: number }; answer: Channel | null };
    channels_hidden: { args: { playlistId: number }; answer: Channel[] };
    channel_set_favorite: { args: { id: number; favorite: boolean }; answer: null };
    channel_touch: { args: { id: number }; answer: null };
    epg_now_next: { args: { tvgIds: string[] }; answer: Record<string, NowNext> };
    epg_range: { args: { tvgIds: string[]; from: number; to: number }; answer: Programme[] };
    epg_for_channel: { args: { tvgId: string; from: number; to: number }; answer: Programme[] };
    epg_sources: { args: { playlistId: number }; answer: EpgSource[] };
    epg_coverage: { args: { playlistId: number }; answer: GuideCoverage };
    epg_source_add: { args: { playlistId: number; name: string; url: string }; answer: EpgSource };
    epg_source_delete: { args: { id: string }; answer: null };
    epg_source_select: { args: { playlistId: number; id: string }; answer: null };
    epg_import: { args: { playlistId: number }; answer: null };
    catchup_url: { args: { channelId: number; start: number; end: number }; answer: string | null };
    catchup_link: { args: { channelId: number; start: number; end: number }; answer: CatchupLink | null };
    catchup_list: { args: { channelId: number }; answer: CatchupEntry[] };
    prefs_get_all: { args: { playlistId: number }; answer: Record<string, Json> };
    prefs_set: { args: { playlistId: number; key: string; value: Json | object }; answer: null };
    settings_get: { args: { key: string }; answer: Json };
    settings_set: { args: { key: string; value: Json | object }; answer: null };
    watch_record: { args: { update: WatchUpdate; forceSync?: boolean }; answer: number };
}
