// Commands of the metadata sources. A failure rejects with the record {code, message}; the
// code "tmdb_auth" means that TMDB accepted none of the keys.

// The metadata settings sent with each call: which service, the user's own TMDB key (null
// for the built-in one) and the page's language code.
export interface MetaConfig {
    tmdb: boolean;
    cinemeta: boolean;
    tmdbKey: string | null;
    language: string;
}

export type MetaKind = 'movie' | 'series';

export interface MetaError {
    code: string;
    message: string;
}

// A TMDB genre id as decimal text, or a Cinemeta genre name (whose id is the name itself).
export interface GenreItem {
    id: string;
    name: string;
}

// The stored metadata of one library item; `found` false means looked up and not found.
export interface ItemMeta {
    id: number;
    kind: MetaKind | null;
    found: boolean;
    title: string | null;
    year: number | null;
    rating: number | null;
    votes: number | null;
    genres: string[];
    poster: string | null;
    backdrop: string | null;
    overview: string | null;
    popularity: number | null;
}

// One version of a title in the playlist (another language, quality or release).
export interface TitleVariant {
    id: number;
    name: string;
    tag: string | null;
    category: string | null;
    coverUrl: string | null;
    year: number | null;
    rating: string | null;
    episodeCount: number | null;
    isFavorite: boolean;
    lastWatched: number | null;
}

export interface MetaCacheInfo {
    entries: number;
    matches: number;
    bytes: number;
}

export interface MetaCommands {
    meta_genres: { args: { config: MetaConfig; kind: MetaKind }; answer: GenreItem[] };
    meta_items: { args: { config: MetaConfig; kind: MetaKind; ids: number[] }; answer: ItemMeta[] };
    meta_cache_info: { args: undefined; answer: MetaCacheInfo };
    meta_enrich: { args: { config: MetaConfig; kind: MetaKind; ids: number[]; visible: boolean; replace: boolean }; answer: number };
    title_variants: { args: { kind: MetaKind; id: number; hidden: string[] }; answer: TitleVariant[] };
    title_variants_warm: { args: { kind: MetaKind; playlistId: number; hidden: string[] }; answer: null };
}
