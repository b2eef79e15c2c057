// The films' and series' commands as functions, one object per kind with the same shape, so
// that one browse screen serves both.
import { invoke } from '$lib/bridge';
import type { Movie, SeriesRow, TitleQuery } from '$lib/commands/catalogue';
import type { GroupCount } from '$lib/commands/library';

export type TitleKind = 'vod' | 'series';

export interface CatalogueApi<T> {
    query: (query: TitleQuery) => Promise<T[]>;
    count: (query: TitleQuery) => Promise<number>;
    genres: (playlistId: number) => Promise<GroupCount[]>;
}

export const moviesApi: CatalogueApi<Movie> = {
    query: (query) => invoke('vod_query', { query }),
    count: (query) => invoke('vod_count_q', { query }),
    genres: (playlistId) => invoke('vod_genres', { playlistId })
};

export const seriesApi: CatalogueApi<SeriesRow> = {
    query: (query) => invoke('series_query', { query }),
    count: (query) => invoke('series_count_q', { query }),
    genres: (playlistId) => invoke('series_genres', { playlistId })
};
