// What the movie and series pages show: the playlist's own rows at once, then the provider's
// details and the metadata laid over them. One object per open page; every answer that
// arrives for an id the page no longer shows is dropped.
import { errorText, invoke } from '$lib/bridge';
import type { ProviderEpisode, SeriesDetail, VodInfo, VodRow } from '$lib/commands/catalogue';
import type { LibraryItem, MetaDetails, MetaEpisode, MetaError, MetaKind, TitleVariant } from '$lib/commands/meta';
import { downloadLocalFile } from '$lib/commands/downloads';
import type { WatchRow } from '$lib/commands/watch';
import {
    continueEpisode,
    entriesByEpisode,
    isMatched,
    resumeSeconds,
    seasonKeys,
    shownSeason,
    allEpisodes,
    trailerUrl
} from '$lib/meta/title-rules';
import type { PlayerEpisode } from '$lib/player/items';
import { play } from '$lib/player/play';
import { episodeDownload, movieDownload, type ShownPictures } from '$lib/recordings/download-items';
import { downloadStore } from './downloads.svelte';
import { isMetaError, metaApi, metaEnabled } from './meta-api';
import { player } from './player.svelte';
import { settings } from './settings.svelte';
import { showError } from './toasts.svelte';
import { titleVersions } from './title-versions.svelte';

const GONE_ANSWER = 'no such series';

const listsEpisodes = (detail: SeriesDetail) => Object.values(detail.info.episodes).some((list) => list.length > 0);

// The metadata half both pages share: details, their error, and the related titles.
export abstract class TitleDetails {
    abstract readonly kind: MetaKind;
    id = $state<number | null>(null);
    details = $state.raw<MetaDetails | null>(null);
    detailsError = $state.raw<MetaError | null>(null);
    related = $state.raw<LibraryItem[]>([]);
    versions = $state.raw<TitleVariant[]>([]);
    // Raised by every load; an answer whose ticket is older belongs to another visit.
    protected ticket = 0;

    matched = $derived(isMatched(this.details));

    // A reload of the title shown keeps its metadata on screen until the new answer replaces it.
    protected begin(id: number, reload = false): number {
        this.id = id;
        if (!reload) {
            this.details = null;
            this.detailsError = null;
            this.related = [];
        }
        return ++this.ticket;
    }

    protected current(ticket: number): boolean {
        return ticket === this.ticket;
    }

    protected abstract providerTmdb(): string | null;

    protected async loadVersions(id: number, ticket: number) {
        this.versions = [];
        const list = await titleVersions.list(this.kind, id).catch(() => [] as TitleVariant[]);
        if (this.current(ticket)) this.versions = list;
    }

    // Loads (or reloads) the metadata of the title shown.
    async loadMeta(ticket = this.ticket) {
        const id = this.id;
        if (id === null || !this.current(ticket)) return;
        if (!metaEnabled(settings.current)) {
            this.details = null;
            this.detailsError = null;
            return;
        }
        let details: MetaDetails | null;
        try {
            details = await metaApi.details(this.kind, id, this.providerTmdb());
        } catch (error) {
            if (this.current(ticket)) this.detailsError = isMetaError(error) ? error : null;
            return;
        }
        if (!this.current(ticket)) return;
        this.details = details;
        this.detailsError = null;
        this.afterDetails(ticket);
        if (details?.related.length) {
            const related = await metaApi.library(this.kind, details.related, id).catch(() => null);
            if (related && this.current(ticket)) this.related = related;
        }
    }

    protected afterDetails(_ticket: number) {}

    reloadMeta() {
        return this.loadMeta(this.ticket);
    }

    // Forgets the visit: answers still on their way are dropped.
    leave() {
        this.ticket++;
    }
}

export class MovieDetailsState extends TitleDetails {
    readonly kind = 'movie' as const;
    loading = $state(false);
    movie = $state.raw<VodRow | null>(null);
    resume = $state.raw<WatchRow | null>(null);
    info = $state.raw<VodInfo | null>(null);
    // The finished download of the movie, played in place of the stream.
    localFile = $state<string | null>(null);

    protected providerTmdb() {
        return this.info?.tmdb_id ?? null;
    }

    async load(id: number) {
        const ticket = this.begin(id);
        this.movie = null;
        this.resume = null;
        this.info = null;
        this.localFile = null;
        this.loading = true;
        void this.loadVersions(id, ticket);
        let movie: VodRow | null = null;
        let resume: WatchRow | null = null;
        let localFile: string | null = null;
        try {
            movie = await invoke('vod_get', { id });
            if (!this.current(ticket)) return;
            resume = await invoke('watch_resume_vod', { vodId: id });
            if (!this.current(ticket)) return;
            localFile = await downloadLocalFile('MOVIE', id, null);
        } catch {
            movie = null;
        }
        if (!this.current(ticket)) return;
        this.movie = movie;
        this.resume = movie ? resume : null;
        this.localFile = movie ? localFile : null;
        this.loading = false;
        if (!movie) return;
        const info = await invoke('vod_info', { id }).catch(() => null);
        if (!this.current(ticket)) return;
        this.info = info;
        await this.loadMeta(ticket);
    }

    // Reads the movie's progress again (the player has closed), so the page offers to resume
    // where it was left. A failure keeps what the page showed.
    async refreshResume() {
        const id = this.id;
        const ticket = this.ticket;
        if (id === null || !this.movie) return;
        let resume: WatchRow | null;
        try {
            resume = await invoke('watch_resume_vod', { vodId: id });
        } catch {
            return;
        }
        if (this.current(ticket) && this.movie) this.resume = resume;
    }

    // Asks again for the finished file (the download has just finished).
    async refreshLocalFile() {
        const id = this.id;
        const ticket = this.ticket;
        if (id === null || !this.movie) return;
        const path = await downloadLocalFile('MOVIE', id, null).catch(() => null);
        if (this.current(ticket) && this.movie) this.localFile = path;
    }

    async download(shown: ShownPictures) {
        const movie = this.movie;
        if (!movie) return;
        try {
            await downloadStore.add([movieDownload(movie, this.info, this.details, shown)]);
        } catch (error) {
            showError(error);
        }
    }

    // Seconds the Resume button starts at, or null when it is not offered.
    get resumeAt(): number | null {
        return resumeSeconds(this.resume);
    }

    get playing(): boolean {
        const now = player.now;
        return player.view !== 'hidden' && now?.kind === 'vod' && now.vod.id === this.id;
    }

    async play(fromStart: boolean) {
        const movie = this.movie;
        if (!movie) return;
        if (this.playing) return void player.restore();
        const vod = this.localFile ? { ...movie, streamUrl: this.localFile } : movie;
        await play({ vod, start: fromStart ? null : this.resumeAt });
    }

    async toggleFavorite() {
        const movie = this.movie;
        if (!movie) return;
        const favorite = !movie.isFavorite;
        try {
            await invoke('vod_set_favorite', { id: movie.id, favorite });
        } catch (error) {
            showError(error);
            return;
        }
        if (this.movie?.id === movie.id) this.movie = { ...this.movie, isFavorite: favorite };
    }
}

export class SeriesDetailsState extends TitleDetails {
    readonly kind = 'series' as const;
    loading = $state(false);
    detail = $state.raw<SeriesDetail | null>(null);
    error = $state<string | null>(null);
    gone = $state(false);
    history = $state.raw<Map<string, WatchRow>>(new Map());
    historyRows = $state.raw<WatchRow[]>([]);
    season = $state<string | null>(null);
    // Episode metadata by season key, kept for the visit.
    episodeMeta = $state.raw<Record<string, MetaEpisode[]>>({});
    #asked = new Set<string>();

    protected providerTmdb() {
        return this.detail?.info.info.tmdb_id ?? null;
    }

    get seasons(): string[] {
        return this.detail ? seasonKeys(this.detail.info.episodes) : [];
    }

    get episodes(): ProviderEpisode[] {
        return (this.season !== null && this.detail?.info.episodes[this.season]) || [];
    }

    // A refresh keeps the page as it was wherever the new answer has less: a series whose
    // playlist has no provider to ask answers no episodes to a refresh, and a provider that
    // fails answers none either; both leave the stored episodes as they were.
    async load(id: number, wantedEpisode: string | null = null, refresh = false) {
        const shown = refresh && this.detail?.series.id === id ? this.detail : null;
        const ticket = this.begin(id, shown !== null);
        if (!shown) {
            this.detail = null;
            this.episodeMeta = {};
        }
        this.error = null;
        this.gone = false;
        this.#asked = new Set();
        this.loading = true;
        void this.loadVersions(id, ticket);
        let detail: SeriesDetail;
        let history: WatchRow[];
        try {
            detail = await invoke('series_detail', { id, refresh });
            if (!this.current(ticket)) return;
            history = await invoke('watch_series_history', { seriesId: id });
        } catch (error) {
            if (!this.current(ticket)) return;
            const text = errorText(error);
            this.loading = false;
            if (shown && text !== GONE_ANSWER) return void showError(error);
            this.detail = null;
            this.gone = text === GONE_ANSWER;
            this.error = text;
            return;
        }
        if (!this.current(ticket)) return;
        if (shown && !listsEpisodes(detail) && listsEpisodes(shown)) detail = { ...shown, series: detail.series };
        this.detail = detail;
        this.historyRows = history.filter((row) => row.episodeId);
        this.history = entriesByEpisode(history);
        const keep = shown !== null && this.season !== null && this.seasons.includes(this.season);
        if (!keep) this.season = shownSeason(detail.info.episodes, wantedEpisode, this.historyRows);
        this.loading = false;
        await this.loadMeta(ticket);
    }

    protected afterDetails(ticket: number) {
        void this.#loadSeasonMeta(ticket);
    }

    showSeason(key: string) {
        this.season = key;
        void this.#loadSeasonMeta(this.ticket);
    }

    async #loadSeasonMeta(ticket: number) {
        const id = this.id;
        const key = this.season;
        if (id === null || key === null || !this.matched || this.#asked.has(key)) return;
        const number = Number(key);
        if (!Number.isFinite(number)) return;
        this.#asked.add(key);
        const list = await metaApi.episodes(id, number).catch(() => null);
        if (list && this.current(ticket)) this.episodeMeta = { ...this.episodeMeta, [key]: list };
    }

    // The metadata of a provider episode of the shown season, by its number.
    metaOf(episode: ProviderEpisode): MetaEpisode | null {
        const list = this.season === null ? [] : (this.episodeMeta[this.season] ?? []);
        return list.find((meta) => meta.episode === episode.episode_num) ?? null;
    }

    get continueWith() {
        return this.detail ? continueEpisode(this.detail.info.episodes, this.historyRows) : null;
    }

    // Asks for the series' watch entries again (the player has just saved where it stopped),
    // keeping the season shown.
    async refreshHistory() {
        const id = this.id;
        const ticket = this.ticket;
        if (id === null || !this.detail) return;
        let history: WatchRow[];
        try {
            history = await invoke('watch_series_history', { seriesId: id });
        } catch {
            return;
        }
        if (!this.current(ticket) || !this.detail) return;
        this.historyRows = history.filter((row) => row.episodeId);
        this.history = entriesByEpisode(history);
    }

    playingEpisode(): string | null {
        const now = player.now;
        if (player.view === 'hidden' || now?.kind !== 'episode' || now.series.id !== this.id) return null;
        return now.episode.id;
    }

    async playEpisode(episode: ProviderEpisode, start: number | null) {
        const detail = this.detail;
        if (!detail) return;
        if (this.playingEpisode() === episode.id) return void player.restore();
        const all = allEpisodes(detail.info.episodes) as unknown as PlayerEpisode[];
        try {
            const local = await downloadLocalFile('EPISODE', detail.series.id, episode.id).catch(() => null);
            if (this.detail !== detail) return;
            const url = local ?? detail.urls[episode.id] ?? episode.id;
            await player.playEpisode(
                { ...detail.series },
                episode as unknown as PlayerEpisode,
                all,
                url,
                start,
                detail.urls
            );
        } catch (error) {
            showError(error);
        }
    }

    // The metadata of an episode of any loaded season.
    episodeMetaOf(episode: ProviderEpisode): MetaEpisode | null {
        for (const list of Object.values(this.episodeMeta)) {
            const found = list.find((meta) => meta.season === episode.season && meta.episode === episode.episode_num);
            if (found) return found;
        }
        return null;
    }

    // The episodes of the list whose download has not finished.
    notDownloaded(episodes: ProviderEpisode[]): ProviderEpisode[] {
        const id = this.detail?.series.id;
        if (id === undefined) return [];
        return episodes.filter((episode) => downloadStore.find('EPISODE', id, episode.id)?.state !== 'COMPLETED');
    }

    // Queues the episodes in one go; answers how many were sent.
    async download(episodes: ProviderEpisode[], shown: ShownPictures): Promise<number> {
        const detail = this.detail;
        if (!detail || episodes.length === 0) return 0;
        const items = episodes.map((episode) =>
            episodeDownload(detail, episode, this.episodeMetaOf(episode), this.details, shown)
        );
        try {
            return await downloadStore.add(items);
        } catch (error) {
            showError(error);
            return 0;
        }
    }

    async playContinue() {
        const choice = this.continueWith;
        if (choice) await this.playEpisode(choice.episode, choice.start);
    }

    async toggleFavorite() {
        const row = this.detail?.series;
        if (!row) return;
        const favorite = !row.isFavorite;
        try {
            await invoke('series_set_favorite', { id: row.id, favorite });
        } catch (error) {
            showError(error);
            return;
        }
        const detail = this.detail;
        if (detail?.series.id === row.id) this.detail = { ...detail, series: { ...detail.series, isFavorite: favorite } };
    }
}

// Opens a trailer on YouTube in the system browser.
export function openTrailer(youtubeKey: string) {
    invoke('open_external', { url: trailerUrl(youtubeKey) }).catch(showError);
}
