// The Home screen's data: what the user was watching, the recent and favourite channels with
// what is on them, a few category rows, and the catalogue rows and hero of the metadata
// service. The saved catalogue rows show first; the fresh build replaces them when it differs.
import { errorText, invoke } from '$lib/bridge';
import type { Movie, SeriesRow } from '$lib/commands/catalogue';
import type { Channel, GroupCount, NowNext } from '$lib/commands/library';
import type { GenreItem, HomeArgs, HomePayload, ItemMeta, MetaKind } from '$lib/commands/meta';
import type { ContinueEntry } from '$lib/commands/watch';
import { latestEntry, nextEpisode, playOrder, resumeSeconds } from '$lib/home/continue-watching';
import { isKeyFailure, metaConfig, metaEnabled } from './meta-api';
import { metaStore } from './meta.svelte';
import { categoryNames, orNull, takeCategoryReads, takeFirstReads } from '$lib/home/first-reads';
import { translate } from '$lib/i18n/i18n.svelte';
import type { PlayerEpisode, PlayerSeries } from '$lib/player/items';
import { play } from '$lib/player/play';
import { app } from './app.svelte';
import { moviesApi, seriesApi } from './catalogue-api';
import { epgApi } from './library-api';
import { player } from '$lib/player/controller.svelte';
import { settings } from './settings.svelte';
import { showError } from './toasts.svelte';

export interface CategoryRow {
    title: string;
    kind: MetaKind;
    items: (Movie | SeriesRow)[];
    seeAll: string;
}

const metaHomeApi = {
    saved: (args: HomeArgs) => invoke('meta_home_saved', args),
    fresh: (args: HomeArgs) => invoke('meta_home', args)
};

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

// What a load is for: the playlist, the metadata service and the language. An answer for
// another of them than the current one is dropped.
const loadKey = (playlistId: number) =>
    [playlistId, settings.current.metaSource, settings.current.language].join('|');

// A playlist's genres list every film and series under one of them (those without a genre
// under an empty name): none means no titles. A live-only playlist reads no genres (null),
// and a failed read tells nothing.
function titlesOf(genres: [GroupCount[] | null, GroupCount[] | null] | null): boolean | null {
    if (genres === null) return false;
    const [movies, series] = genres;
    if (movies?.length || series?.length) return true;
    return movies && series ? false : null;
}

class HomeStore {
    continueEntries = $state.raw<ContinueEntry[]>([]);
    recent = $state.raw<Channel[]>([]);
    favorites = $state.raw<Channel[]>([]);
    nowNext = $state.raw<Record<string, NowNext>>({});
    movieRows = $state.raw<CategoryRow[]>([]);
    seriesRows = $state.raw<CategoryRow[]>([]);
    home = $state.raw<HomePayload | null>(null);
    loaded = $state(false);
    // Whether the playlist holds films or series; null until its genres are read (or when
    // their read failed), so that only a known live-only playlist is told so.
    hasTitles = $state<boolean | null>(null);

    #running = new Set<string>();
    #homePlaylist: number | null = null;

    get metaEnabled(): boolean {
        return metaEnabled(settings.current);
    }

    // A new screen starts empty.
    reset() {
        this.continueEntries = [];
        this.recent = [];
        this.favorites = [];
        this.nowNext = {};
        this.movieRows = [];
        this.seriesRows = [];
        this.home = null;
        this.#homePlaylist = null;
        this.loaded = false;
        this.hasTitles = null;
    }

    // One load per playlist, service and language at a time; a load for another of them starts
    // at once.
    async load() {
        const playlistId = app.activeId;
        if (playlistId === null) return;
        const key = loadKey(playlistId);
        if (this.#running.has(key)) return;
        this.#running.add(key);
        try {
            await this.#load(playlistId, key);
        } finally {
            this.#running.delete(key);
        }
    }

    async #load(playlistId: number, key: string) {
        const current = () => app.activeId === playlistId && loadKey(playlistId) === key;
        void this.loadMetaHome(playlistId);

        const { entries, recent, favorites, groups, genres } = await takeFirstReads(playlistId, !!app.active?.liveOnly);
        if (!current()) return;
        if (entries) {
            this.continueEntries = entries.filter((entry) => entry.vod || entry.series);
            void this.#loadContinueMeta(this.continueEntries);
        }
        if (recent) this.recent = recent.filter((channel) => !!channel.lastWatched);
        if (favorites) this.favorites = favorites;
        if (groups) app.rememberGroups('live', groups.map((group) => group.name));

        const tvgIds = [...new Set([...this.recent, ...this.favorites].map((channel) => channel.tvgId ?? ''))].filter(Boolean);
        const nowNextRead = tvgIds.length
            ? orNull(epgApi.nowNext(tvgIds)).then((nowNext) => {
                  if (nowNext && current()) this.nowNext = nowNext;
              })
            : null;

        this.hasTitles = titlesOf(genres);
        if (genres === null) {
            this.movieRows = [];
            this.seriesRows = [];
        } else {
            await this.#loadCategories(playlistId, current, genres[0], genres[1]);
        }
        await nowNextRead;
        if (current()) this.loaded = true;
    }

    async #loadCategories(
        playlistId: number,
        current: () => boolean,
        vodGenres: GroupCount[] | null,
        seriesGenres: GroupCount[] | null
    ) {
        const names = categoryNames(vodGenres, seriesGenres);
        const movieNames = names.movies;
        const seriesNames = names.series;

        const categoryRow = (kind: MetaKind, name: string, items: (Movie | SeriesRow)[] | null): CategoryRow => ({
            title: name || translate(kind === 'movie' ? 'nav.movies' : 'nav.series'),
            kind,
            items: items ?? [],
            seeAll: `/${kind === 'movie' ? 'movies' : 'series'}?genre=${encodeURIComponent(name)}`
        });
        const { added, movies, series } = await takeCategoryReads(playlistId, names);
        if (!current()) return;
        const movieRows = movieNames.map((name, index) => categoryRow('movie', name, movies[index]));
        if (added?.length)
            movieRows.unshift({
                title: `${translate('home.recently_added')} · ${translate('nav.movies')}`,
                kind: 'movie',
                items: added,
                seeAll: '/movies?sort=recently-added'
            });
        this.movieRows = movieRows;
        this.seriesRows = seriesNames.map((name, index) => categoryRow('series', name, series[index]));
    }

    // The saved home shows when it comes first; the fresh one replaces it when it differs and
    // has rows. A rejected TMDB key takes the catalogue rows away; other failures keep them.
    async loadMetaHome(playlistId: number) {
        if (this.#homePlaylist !== playlistId) {
            this.home = null;
            this.#homePlaylist = playlistId;
        }
        if (!this.metaEnabled || app.active?.liveOnly) {
            this.home = null;
            return;
        }
        void this.genres('movie');
        void this.genres('series');
        const args: HomeArgs = {
            config: metaConfig(settings.current),
            playlistId,
            hiddenVod: app.hiddenGroups('vod'),
            hiddenSeries: app.hiddenGroups('series')
        };
        let freshSettled = false;
        const key = loadKey(playlistId);
        const current = () =>
            app.activeId === playlistId && this.#homePlaylist === playlistId && loadKey(playlistId) === key;
        void metaHomeApi.saved(args).then(
            (saved) => {
                if (!freshSettled && saved !== null && current()) this.home = saved;
            },
            () => {}
        );
        try {
            const fresh = await metaHomeApi.fresh(args);
            freshSettled = true;
            if (!current()) return;
            if (fresh.rows.length === 0 && this.home) return;
            if (!sameJson(fresh, this.home)) this.home = fresh;
        } catch (error) {
            freshSettled = true;
            if (isKeyFailure(error) && current()) this.home = null;
        }
    }

    // The continue-watching titles' metadata comes through the metadata store, which also asks
    // the core to look up the ones it has no fresh record of.
    async #loadContinueMeta(entries: ContinueEntry[]) {
        if (!this.metaEnabled) return;
        await Promise.all([
            metaStore.show('movie', entries.flatMap((entry) => (entry.vod ? [entry.vod.id] : [])), { visible: true }),
            metaStore.show('series', entries.flatMap((entry) => (entry.series ? [entry.series.id] : [])), {
                visible: true
            })
        ]);
    }

    metaOf(kind: MetaKind, id: number): ItemMeta | null {
        if (!this.metaEnabled) return null;
        const meta = metaStore.get(kind, id);
        return meta?.found ? meta : null;
    }

    async genres(kind: MetaKind): Promise<GenreItem[]> {
        return metaStore.genres(kind);
    }

    genreNames(kind: MetaKind, entries: string[]): string[] {
        return metaStore.genreNames(kind, entries);
    }

    // A movie of the hero starts where it was left, unless barely begun or finished.
    async playMovieFromStart(movie: { id: number; name: string; streamUrl?: string }) {
        const entry = await orNull(invoke('watch_resume_vod', { vodId: movie.id }));
        await play({ vod: { ...movie, streamUrl: movie.streamUrl ?? '' }, start: resumeSeconds(entry) });
    }

    // Plays the series' next episode; false when it has none.
    async resumeSeries(seriesId: number): Promise<boolean> {
        const [detail, history] = await Promise.all([
            invoke('series_detail', { id: seriesId, refresh: false }),
            invoke('watch_series_history', { seriesId })
        ]);
        const episodes: PlayerEpisode[] = playOrder(detail.info.episodes).map((episode) => ({ ...episode }));
        const episode = nextEpisode(episodes, history);
        if (!episode) return false;
        const entry = latestEntry(history.filter((row) => row.episodeId === episode.id));
        const url = detail.urls[episode.id] ?? episode.id;
        const series: PlayerSeries = { ...detail.series };
        await player.playEpisode(series, episode, episodes, url, resumeSeconds(entry), detail.urls);
        return true;
    }

    // The play action of a continue-watching series: the next episode, else its page.
    async playSeries(seriesId: number, openPage: () => void) {
        try {
            if (await this.resumeSeries(seriesId)) return;
        } catch (error) {
            showError(errorText(error));
        }
        openPage();
    }
}

export const home = new HomeStore();
