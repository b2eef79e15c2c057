// Commands of the metadata sources. A failure rejects with the record {code, message}; the
// code "tmdb_auth" means that TMDB accepted none of the keys, "tmdb_no_key" that the built-in
// key was chosen and this copy has none (nothing was sent).

// The metadata settings sent with each call: which service, the user's own TMDB key (as saved,
// sealed by the core, or as just typed; null for the built-in one) and the page's language code.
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

// An item's stored match; `manual` set by the user, `off` metadata turned off by the user.
export interface MatchIds {
    tmdb: number | null;
    imdb: string | null;
    manual: boolean;
    off: boolean;
}

export interface MetaPerson {
    name: string;
    role: string | null;
    photo: string | null;
}

export interface MetaTrailer {
    name: string;
    youtube: string;
    language: string | null;
}

export interface MetaSeason {
    number: number;
    name: string | null;
    episodeCount: number | null;
    poster: string | null;
    airDate: string | null;
    overview: string | null;
}

export interface MetaEpisode {
    season: number;
    episode: number;
    title: string | null;
    overview: string | null;
    still: string | null;
    airDate: string | null;
    runtime: number | null;
    rating: number | null;
}

// A title the catalogue service relates to this one.
export interface Related {
    title: string;
    originalTitle: string | null;
    year: number | null;
    poster: string | null;
    tmdb: number | null;
    imdb: string | null;
}

// A title's details; `sources` names the services that contributed ("tmdb", "cinemeta").
export interface MetaDetails {
    kind: MetaKind | null;
    sources: string[];
    ids: MatchIds;
    title: string | null;
    originalTitle: string | null;
    tagline: string | null;
    overview: string | null;
    year: number | null;
    releaseDate: string | null;
    releaseInfo: string | null;
    runtime: number | null;
    genres: string[];
    certification: string | null;
    tmdbRating: number | null;
    tmdbVotes: number | null;
    imdbRating: number | null;
    poster: string | null;
    backdrop: string | null;
    logo: string | null;
    cast: MetaPerson[];
    directors: string[];
    writers: string[];
    creators: string[];
    trailers: MetaTrailer[];
    awards: string | null;
    countries: string[];
    status: string | null;
    networks: string[];
    collection: string | null;
    seasons: MetaSeason[];
    nextEpisode: MetaEpisode | null;
    related: Related[];
}

// A candidate of the title search for a manual match.
export interface MetaSearchResult {
    title: string;
    originalTitle: string | null;
    year: number | null;
    overview: string | null;
    poster: string | null;
    tmdb: number | null;
    imdb: string | null;
    source: 'tmdb' | 'cinemeta';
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
export type RelatedTitle = Related;

export interface MetaCommands {
    meta_genres: { args: { config: MetaConfig; kind: MetaKind }; answer: GenreItem[] };
    meta_items: { args: { config: MetaConfig; kind: MetaKind; ids: number[] }; answer: ItemMeta[] };
    meta_cache_info: { args: undefined; answer: MetaCacheInfo };
    meta_enrich: { args: { config: MetaConfig; kind: MetaKind; ids: number[]; visible: boolean; replace: boolean }; answer: number };
    title_variants: { args: { kind: MetaKind; id: number; hidden: string[] }; answer: TitleVariant[] };
    title_variants_warm: { args: { kind: MetaKind; playlistId: number; hidden: string[] }; answer: null };
    meta_details: { args: { config: MetaConfig; kind: MetaKind; id: number; providerTmdb: string | null }; answer: MetaDetails | null };
    meta_episodes: { args: { config: MetaConfig; id: number; season: number }; answer: MetaEpisode[] };
    meta_search: { args: { config: MetaConfig; kind: MetaKind; query: string }; answer: MetaSearchResult[] };
    // The number of cached answers deleted; the items' matches stay.
    meta_clear_cache: { args: undefined; answer: number };
    // A saved key is sent as stored (sealed); a key just typed, as typed; null tests the built-in one.
    meta_test_tmdb: { args: { key: string | null }; answer: null };
    meta_set_match: { args: { kind: MetaKind; id: number; tmdb: number | null; imdb: string | null }; answer: null };
    meta_turn_off: { args: { kind: MetaKind; id: number }; answer: null };
    meta_reset_match: { args: { kind: MetaKind; id: number }; answer: null };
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
