// The playlists the page knows and which one is active; the frame hides films and series
// while the active playlist is live-only.
import { invoke } from '$lib/bridge';
import type { PlaylistRow } from '$lib/commands/library';

export type Playlist = PlaylistRow;

const ACTIVE_KEY = 'activePlaylistId';

class PlaylistsStore {
    items = $state.raw<Playlist[]>([]);
    activeId = $state<number | null>(null);
    active = $derived(this.items.find((playlist) => playlist.id === this.activeId) ?? null);

    // Lists the playlists and takes the stored active one, or the first when it is gone (the
    // new choice is stored, so other screens and the next start agree).
    async load() {
        this.items = await invoke('playlists_list');
        const stored = await invoke('settings_get', { key: ACTIVE_KEY });
        if (this.items.some((playlist) => playlist.id === stored)) {
            this.activeId = stored as number;
            return;
        }
        this.activeId = this.items[0]?.id ?? null;
        if (this.activeId !== null) await invoke('settings_set', { key: ACTIVE_KEY, value: this.activeId });
    }
}

export const playlists = new PlaylistsStore();
