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

// One film's row as the library keeps it.
export interface VodRow extends Movie {
    playlistId: number;
    streamId: string;
    plot: string | null;
    streamUrl: string;
    sortOrder: number;
    tmdb?: string;
    lastWatched: number | null;
    addedAt: number;
    [other: string]: unknown;
}

// The provider's own details of one film (Xtream playlists; null for the others).
export interface VodInfo {
    name: string | null;
    movie_image: string | null;
    plot: string | null;
    cast: string | null;
    director: string | null;
    genre: string | null;
    release_date: string | null;
    rating: string | null;
    youtube_trailer: string | null;
    backdrop: string | null;
    duration: string | null;
    tmdb_id: string | null;
    imdb_id: string | null;
    video_codec: string | null;
    audio_codec: string | null;
    width: number | null;
    height: number | null;
    container_extension: string | null;
}

// One episode as the provider lists it; `id` is the provider's episode id (the stream
// address for M3U series).
export interface ProviderEpisode {
    id: string;
    episode_num: number;
    title: string;
    container_extension: string;
    season: number;
    movie_image: string | null;
    plot: string | null;
    direct_source: string | null;
    duration: string | null;
}

export interface ProviderSeriesInfo {
    name: string;
    cover: string | null;
    plot: string | null;
    cast: string | null;
    director: string | null;
    genre: string | null;
    releaseDate: string | null;
    rating: string | null;
    backdrop_path: string[];
    youtube_trailer: string | null;
    episode_run_time: string | null;
    tmdb_id: string | null;
}

// A series with its seasons: episodes by season key (as the provider names seasons), the
// stream address of each episode, and why the episodes could not be read, if they could not.
export interface SeriesDetail {
    series: SeriesRow & { playlistId: number; seriesId: string; plot: string | null; tmdb?: string };
    info: { info: ProviderSeriesInfo; episodes: Record<string, ProviderEpisode[]> };
    urls: Record<string, string>;
    episodesError: string | null;
}

export interface CatalogueCommands {
    vod_query: { args: { query: TitleQuery }; answer: Movie[] };
    vod_count_q: { args: { query: TitleQuery }; answer: number };
    vod_genres: { args: { playlistId: number }; answer: GroupCount[] };
    vod_get: { args: { id: number }; answer: VodRow | null };
    vod_set_favorite: { args: { id: number; favorite: boolean }; answer: null };
    vod_info: { args: { id: number }; answer: VodInfo | null };
    series_query: { args: { query: TitleQuery }; answer: SeriesRow[] };
    series_count_q: { args: { query: TitleQuery }; answer: number };
    series_genres: { args: { playlistId: number }; answer: GroupCount[] };
    series_set_favorite: { args: { id: number; favorite: boolean }; answer: null };
    series_detail: { args: { id: number; refresh: boolean }; answer: SeriesDetail };
}
