// The Movies and Series screens' model: the sorts each offers, where a screen starts (from
// its address or its memory), the query it sends, and the line under a poster.
import type { TitleQuery, TitleSort } from '$lib/commands/catalogue';
import { formatRating, yearOf } from '$lib/i18n/format';
import { translateCount } from '$lib/i18n/i18n.svelte';

export const TITLE_SORTS: readonly TitleSort[] = ['default', 'name', 'recently-added', 'rating', 'year', 'recently-watched'];
export const MOVIE_SORTS = TITLE_SORTS;
export const SERIES_SORTS: readonly TitleSort[] = ['default', 'name', 'recently-added', 'rating', 'recently-watched'];
export const TITLE_PAGE = 200;

// Both screens accept every key, so a remembered "year" still sorts the series.
export function acceptedSort(value: unknown): TitleSort | null {
    return TITLE_SORTS.includes(value as TitleSort) ? (value as TitleSort) : null;
}

export interface BrowseState {
    genre: string | null;
    favOnly: boolean;
    histOnly: boolean;
    sort: TitleSort;
}

export interface StartState extends BrowseState {
    // The remembered first index in view, to scroll back to.
    index: number | null;
}

export function startState(
    params: URLSearchParams,
    memory: Partial<BrowseState> | null,
    rememberedIndex: number | undefined
): StartState {
    const fromAddress = ['genre', 'sort', 'fav', 'history'].some((name) => params.has(name));
    const sort = acceptedSort(params.get('sort')) ?? acceptedSort(memory?.sort) ?? 'default';
    if (fromAddress)
        return {
            genre: params.get('genre') || null,
            favOnly: !!params.get('fav'),
            histOnly: !!params.get('history'),
            sort,
            index: null
        };
    return {
        genre: typeof memory?.genre === 'string' ? memory.genre : null,
        favOnly: memory?.favOnly === true,
        histOnly: memory?.histOnly === true,
        sort,
        index: typeof rememberedIndex === 'number' ? rememberedIndex : null
    };
}

export function titleQuery(
    playlistId: number,
    state: BrowseState,
    search: string,
    hidden: string[],
    offset: number,
    limit = TITLE_PAGE
): TitleQuery {
    const filtered = state.favOnly || state.histOnly;
    const genre = filtered ? null : state.genre;
    return {
        playlistId,
        genre,
        favoritesOnly: state.favOnly,
        watchedOnly: state.histOnly,
        search: search.trim() || null,
        sort: state.sort,
        offset,
        limit,
        hiddenGenres: state.genre === null ? hidden : []
    };
}

export function movieSubtitle(movie: { releaseDate?: string | null; rating?: string | number | null }): string[] {
    return [yearOf(movie.releaseDate), formatRating(movie.rating)].filter(Boolean);
}

export function seriesSubtitle(series: { rating?: string | number | null; episodeCount?: number }): string[] {
    const n = series.episodeCount ?? 0;
    const episodes = n > 0 ? translateCount('series.episodes', n) : '';
    return [formatRating(series.rating), episodes].filter(Boolean);
}
