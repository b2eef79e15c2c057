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

// A movie or series of the playlist as the movie and series lists show it.
export interface LibraryItem {
    id: number;
    playlistId: number;
    name: string;
    coverUrl: string | null;
    isFavorite: boolean;
    [field: string]: unknown;
}

// One title of a home row or of the hero: the playlist's item with catalogue metadata.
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

// The arguments of both home commands: hidden movie and series categories by name.
export interface HomeArgs {
    config: MetaConfig;
    playlistId: number;
    hiddenVod: string[];
    hiddenSeries: string[];
}

// A recommended title of the details answer, sent back to find it in the playlist.
export interface RelatedTitle {
    title: string;
    originalTitle: string | null;
    year: number | null;
    poster: string | null;
    tmdb: number | null;
    imdb: string | null;
}

export interface MetaCommands {
    meta_genres: { args: { config: MetaConfig; kind: MetaKind }; answer: GenreItem[] };
    meta_items: { args: { config: MetaConfig; kind: MetaKind; ids: number[] }; answer: ItemMeta[] };
    meta_cache_info: { args: undefined; answer: MetaCacheInfo };
    title_variants: { args: { kind: MetaKind; id: number; hidden: string[] }; answer: TitleVariant[] };
    title_variants_warm: { args: { kind: MetaKind; playlistId: number; hidden: string[] }; answer: null };
    meta_home: { args: HomeArgs; answer: HomePayload };
    meta_home_saved: { args: HomeArgs; answer: HomePayload | null };
    meta_library: {
        args: {
            kind: MetaKind;
            playlistId: number;
            related: RelatedTitle[];
            exclude: number | null;
            hidden: string[];
            language: string;
        };
        answer: LibraryItem[];
    };
    meta_trending: {
        args: { config: MetaConfig; kind: MetaKind; playlistId: number; hidden: string[] };
        answer: LibraryItem[];
    };
}
