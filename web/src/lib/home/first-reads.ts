// Home's first reads: what the user was watching, the recent and favourite channels, the live
// groups and the catalogue's genres. They depend on the playlist alone, so at start they go
// out as soon as the playlist is known, beside the rest of the start, rather than once Home
// has rendered; Home's first load then takes their answers. The category rows' titles follow
// as soon as the genres and the playlist's preferences (which rows are hidden, in which order)
// are in, so that Home's first render can show its rows.
import { invoke } from '$lib/bridge';
import type { Movie, SeriesRow, TitleQuery } from '$lib/commands/catalogue';
import type { Channel, GroupCount } from '$lib/commands/library';
import type { ContinueEntry } from '$lib/commands/watch';
import { pickCategories } from '$lib/home/home-sections';
import { app } from '$lib/stores/app.svelte';
import { moviesApi, seriesApi } from '$lib/stores/catalogue-api';
import { channelsApi } from '$lib/stores/library-api';

export const LIST_LIMIT = 20;

const titleQuery = (playlistId: number, extra: Partial<TitleQuery>): TitleQuery => ({
    playlistId,
    genre: null,
    favoritesOnly: false,
    watchedOnly: false,
    search: null,
    sort: 'default',
    offset: 0,
    limit: LIST_LIMIT,
    hiddenGenres: [],
    ...extra
});

// The category rows' titles, as the playlist's preferences choose them among the genres, and
// the genres the recently added row leaves out.
export interface CategoryNames {
    movies: string[];
    series: string[];
    hiddenVod: string[];
}

// Remembers the genres (the hidden ones include the adult genres among them) and chooses.
export function categoryNames(vodGenres: GroupCount[] | null, seriesGenres: GroupCount[] | null): CategoryNames {
    if (vodGenres) app.rememberGroups('vod', vodGenres.map((genre) => genre.name));
    if (seriesGenres) app.rememberGroups('series', seriesGenres.map((genre) => genre.name));
    const pick = (kind: 'vod' | 'series', genres: { name: string }[] | null) =>
        pickCategories((genres ?? []).map((genre) => genre.name), app.hiddenGroups(kind), app.categoryOrder(kind));
    return { movies: pick('vod', vodGenres), series: pick('series', seriesGenres), hiddenVod: app.hiddenGroups('vod') };
}

export interface CategoryReads {
    names: CategoryNames;
    // The movies recently added, then each category's titles (null where a read failed).
    added: Movie[] | null;
    movies: (Movie[] | null)[];
    series: (SeriesRow[] | null)[];
}

export async function readCategories(playlistId: number, names: CategoryNames): Promise<CategoryReads> {
    const [added, movies, series] = await Promise.all([
        orNull(moviesApi.query(titleQuery(playlistId, { sort: 'recently-added', hiddenGenres: names.hiddenVod }))),
        Promise.all(names.movies.map((name) => orNull(moviesApi.query(titleQuery(playlistId, { genre: name }))))),
        Promise.all(names.series.map((name) => orNull(seriesApi.query(titleQuery(playlistId, { genre: name })))))
    ]);
    return { names, added, movies, series };
}

export interface FirstReads {
    entries: ContinueEntry[] | null;
    recent: Channel[] | null;
    favorites: Channel[] | null;
    groups: GroupCount[] | null;
    // Null for a playlist without a catalogue; otherwise movie and series genres.
    genres: [GroupCount[] | null, GroupCount[] | null] | null;
}

// A call whose failure leaves the section as it was.
export async function orNull<T>(promise: Promise<T>): Promise<T | null> {
    try {
        return await promise;
    } catch {
        return null;
    }
}

// The reads go out together: Home's rows wait for the slowest of them, not for their sum.
export async function readFirst(playlistId: number, liveOnly: boolean): Promise<FirstReads> {
    const [entries, recent, favorites, groups, genres] = await Promise.all([
        orNull(invoke('watch_continue', { playlistId, limit: LIST_LIMIT, mediaOnly: true })),
        orNull(channelsApi.query({ playlistId, sort: 'recent', limit: LIST_LIMIT })),
        orNull(channelsApi.query({ playlistId, favoritesOnly: true, limit: LIST_LIMIT })),
        orNull(channelsApi.groups(playlistId)),
        liveOnly ? null : Promise.all([orNull(moviesApi.genres(playlistId)), orNull(seriesApi.genres(playlistId))])
    ]);
    return { entries, recent, favorites, groups, genres };
}

interface Early {
    playlistId: number;
    liveOnly: boolean;
    reads: Promise<FirstReads>;
    // Null for a playlist without a catalogue.
    categories: Promise<CategoryReads> | null;
}

let early: Early | null = null;

// Sends the reads ahead of Home's first load; the category rows' reads follow once the genres
// are in and `prefsLoaded` has settled (their titles depend on the playlist's preferences).
export function sendFirstReadsEarly(playlistId: number, liveOnly: boolean, prefsLoaded?: Promise<unknown>) {
    const reads = readFirst(playlistId, liveOnly);
    const categories =
        liveOnly || !prefsLoaded
            ? null
            : Promise.all([reads, prefsLoaded.catch(() => {})]).then(([{ genres }]) =>
                  readCategories(playlistId, categoryNames(genres?.[0] ?? null, genres?.[1] ?? null))
              );
    early = { playlistId, liveOnly, reads, categories };
}

function takeEarly(playlistId: number, liveOnly: boolean): Early | null {
    const sent = early;
    early = null;
    return sent && sent.playlistId === playlistId && sent.liveOnly === liveOnly ? sent : null;
}

let earlyCategories: { playlistId: number; reads: Promise<CategoryReads> } | null = null;

// The reads sent early, once, if they are for this playlist; otherwise (and afterwards) new
// ones, so that a later load never shows older answers than it asked for.
export function takeFirstReads(playlistId: number, liveOnly: boolean): Promise<FirstReads> {
    const sent = takeEarly(playlistId, liveOnly);
    earlyCategories = sent?.categories ? { playlistId, reads: sent.categories } : null;
    if (sent) return sent.reads;
    return readFirst(playlistId, liveOnly);
}

// The category rows' reads sent early with the first reads just taken, if they asked for the
// same titles and left out the same genres; otherwise new ones.
export async function takeCategoryReads(playlistId: number, names: CategoryNames): Promise<CategoryReads> {
    const sent = earlyCategories;
    earlyCategories = null;
    if (sent && sent.playlistId === playlistId) {
        const reads = await sent.reads.catch(() => null);
        if (reads && JSON.stringify(reads.names) === JSON.stringify(names)) return reads;
    }
    return readCategories(playlistId, names);
}
