// Commands of the films and series of a playlist: pages and counts of a query, and their
// categories (genres).
import type { GroupCount } from './library';

export type TitleSort = 'default' | 'name' | 'recently-added' | 'rating' | 'year' | 'recently-watched';

// Which titles a grid shows and in which order; the core filters, sorts and pages.
export interface TitleQuery {
    playlistId: number;
    genre: string | null;
    favoritesOnly: boolean;
    watchedOnly: boolean;
    search: string | null;
    sort: TitleSort;
    offset: number;
    limit: number;
    hiddenGenres: string[];
}

export interface Movie {
    id: number;
    name: string;
    coverUrl: string | null;
    genre: string | null;
    rating: string | number | null;
    releaseDate: string | null;
    isFavorite: boolean;
}

export interface SeriesRow {
    id: number;
    name: string;
    coverUrl: string | null;
    genre: string | null;
    rating: string | number | null;
    episodeCount: number;
    isFavorite: boolean;
}

export interface CatalogueCommands {
    vod_query: { args: { query: TitleQuery }; answer: Movie[] };
    vod_count_q: { args: { query: TitleQuery }; answer: number };
    vod_genres: { args: { playlistId: number }; answer: GroupCount[] };
    series_query: { args: { query: TitleQuery }; answer: SeriesRow[] };
    series_count_q: { args: { query: TitleQuery }; answer: number };
    series_genres: { args: { playlistId: number }; answer: GroupCount[] };
}
