// The playlists the page knows and which one is active; the frame hides films and series
// while the active playlist is live-only.
export interface Playlist {
    id: number;
    name: string;
    url?: string;
    liveOnly?: boolean;
    [other: string]: unknown;
}

class PlaylistsStore {
    items = $state.raw<Playlist[]>([]);
    activeId = $state<number | null>(null);
    active = $derived(this.items.find((playlist) => playlist.id === this.activeId) ?? null);
}

export const playlists = new PlaylistsStore();
