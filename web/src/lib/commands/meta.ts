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

export interface MetaCommands {
    meta_genres: { args: { config: MetaConfig; kind: MetaKind }; answer: GenreItem[] };
}
