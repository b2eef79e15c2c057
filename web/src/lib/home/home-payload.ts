// The metadata part of the Home screen as `meta_home` and `meta_home_saved` answer it: the
// hero titles and the catalogue rows, each title being the playlist's own item with the
// metadata of the catalogue entry it was matched to.
import type { ItemMeta, MetaKind } from '$lib/commands/meta';

// The playlist's movie or series as the movie and series lists answer it.
export interface LibraryItem {
    id: number;
    playlistId: number;
    name: string;
    coverUrl: string | null;
    genre: string | null;
    rating: string | null;
    releaseDate?: string | null;
    streamUrl?: string;
    episodeCount?: number;
    isFavorite: boolean;
    lastWatched: number | null;
    [other: string]: unknown;
}

export interface HomeItem {
    kind: MetaKind;
    item: LibraryItem;
    meta: ItemMeta;
    logo: string | null;
}

export interface HomeRow {
    key: string;
    kind: MetaKind;
    items: HomeItem[];
}

export interface HomePayload {
    hero: HomeItem[];
    rows: HomeRow[];
}
