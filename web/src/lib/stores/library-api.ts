// The library's commands as functions, one object per area, and the subscriptions to the
// events that change the library. Stores and the screens' models call these; each sends its
// arguments under the command's own keys and answers the command's promise.
import { invoke, listen, type Events } from '$lib/bridge';
import type { ChannelQuery } from '$lib/commands/library';
import type { Json } from '$lib/commands/json';

export const playlistsApi = {
    list: () => invoke('playlists_list'),
    get: (id: number) => invoke('playlist_get', { id }),
    add: (playlist: Json | object) => invoke('playlist_add', { playlist }),
    update: (id: number, playlist: Json | object) => invoke('playlist_update', { id, playlist }),
    remove: (id: number) => invoke('playlist_delete', { id }),
    counts: (id: number) => invoke('playlist_counts', { id }),
    demoSeed: () => invoke('demo_seed')
};

export const syncApi = {
    start: (playlistId: number) => invoke('sync_start', { playlistId }),
    state: () => invoke('sync_state'),
    cancel: () => invoke('sync_cancel'),
    checkDue: () => invoke('sync_check_due'),
    onState: (handler: (state: Events['sync://state']) => void) => listen('sync://state', handler),
    onEpgState: (handler: (state: Events['epg://state']) => void) => listen('epg://state', handler)
};

export const channelsApi = {
    query: (query: ChannelQuery) => invoke('channels_query', { query }),
    count: (playlistId: number, group: string | null) => invoke('channels_count', { playlistId, group }),
    countQuery: (query: ChannelQuery) => invoke('channels_count_q', { query }),
    groups: (playlistId: number) => invoke('channel_groups', { playlistId }),
    get: (id: number) => invoke('channel_get', { id }),
    hidden: (playlistId: number) => invoke('channels_hidden', { playlistId }),
    setFavorite: (id: number, favorite: boolean) => invoke('channel_set_favorite', { id, favorite }),
    touch: (id: number) => invoke('channel_touch', { id })
};

export const epgApi = {
    nowNext: (tvgIds: string[]) => invoke('epg_now_next', { tvgIds }),
    range: (tvgIds: string[], from: number, to: number) => invoke('epg_range', { tvgIds, from, to }),
    forChannel: (tvgId: string, from: number, to: number) => invoke('epg_for_channel', { tvgId, from, to }),
    sources: (playlistId: number) => invoke('epg_sources', { playlistId }),
    coverage: (playlistId: number) => invoke('epg_coverage', { playlistId }),
    addSource: (playlistId: number, name: string, url: string) => invoke('epg_source_add', { playlistId, name, url }),
    deleteSource: (id: string) => invoke('epg_source_delete', { id }),
    selectSource: (playlistId: number, id: string) => invoke('epg_source_select', { playlistId, id }),
    import: (playlistId: number) => invoke('epg_import', { playlistId })
};

export const catchupApi = {
    url: (channelId: number, start: number, end: number) => invoke('catchup_url', { channelId, start, end }),
    link: (channelId: number, start: number, end: number) => invoke('catchup_link', { channelId, start, end }),
    list: (channelId: number) => invoke('catchup_list', { channelId })
};

export const settingsApi = {
    get: (key: string) => invoke('settings_get', { key }),
    set: (key: string, value: Json | object) => invoke('settings_set', { key, value }),
    prefsAll: (playlistId: number) => invoke('prefs_get_all', { playlistId }),
    prefSet: (playlistId: number, key: string, value: Json | object) => invoke('prefs_set', { playlistId, key, value })
};

// Device sync. The page never asks for a push (the engine pushes by itself) and reads the
// engine's state when it shows it rather than following its events.
export const syncDevicesApi = {
    state: () => invoke('sync_devices_state'),
    code: () => invoke('sync_devices_code'),
    join: (code: string) => invoke('sync_devices_join', { code }),
    status: () => invoke('sync_devices_status'),
    unlink: (memberId: string | null) => invoke('sync_devices_unlink', { memberId }),
    pull: () => invoke('sync_devices_pull'),
    foreground: (foreground: boolean) => invoke('sync_devices_foreground', { foreground }),
    onApplied: (handler: () => void) => listen('sync-devices://applied', () => handler()),
    onSettings: (handler: () => void) => listen('sync-devices://settings', () => handler()),
    onPrefs: (handler: () => void) => listen('sync-devices://prefs', () => handler())
};

// The device account: playlist changes through the web panel, the PIN and the update offer.
export const accountApi = {
    identity: () => invoke('account_identity'),
    resetKey: () => invoke('account_reset_key'),
    refresh: () => invoke('account_refresh'),
    // A refresh of the device record has been applied, whoever asked for it (the core's own
    // refresh at start-up included).
    onRefreshed: (handler: () => void) => listen('account://refreshed', () => handler()),
    playlistAdd: (playlist: Json | object, pin: string | null) => invoke('playlist_add_remote', { playlist, pin }),
    playlistUpdate: (id: number, playlist: Json | object, pin: string | null) =>
        invoke('playlist_update_remote', { id, playlist, pin }),
    playlistDelete: (id: number) => invoke('playlist_delete_remote', { id }),
    pinVerify: (id: number, pin: string) => invoke('playlist_pin_verify', { id, pin }),
    pinSet: (id: number, pin: string, currentPin?: string | null) =>
        invoke('playlist_pin_set', currentPin === undefined ? { id, pin } : { id, pin, currentPin }),
    updateCheck: () => invoke('update_check'),
    updateInstall: () => invoke('update_install'),
    onUpdateProgress: (handler: (progress: Events['update://progress']) => void) => listen('update://progress', handler)
};
