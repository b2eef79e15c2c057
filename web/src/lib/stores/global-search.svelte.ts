// The search over the whole active playlist: from two typed characters, up to eight
// channels, films and series each. Every input raises the generation, so a late answer of
// an older input never replaces newer results.
import type { Movie, SeriesRow } from '$lib/commands/catalogue';
import type { Channel } from '$lib/commands/library';
import { app } from './app.svelte';
import { moviesApi, seriesApi } from './catalogue-api';
import { channelsApi } from './library-api';

const DELAY_MS = 180;
const LIMIT = 8;

class GlobalSearch {
    text = $state('');
    open = $state(false);
    channels = $state.raw<Channel[]>([]);
    movies = $state.raw<Movie[]>([]);
    series = $state.raw<SeriesRow[]>([]);
    #timer: ReturnType<typeof setTimeout> | undefined;
    #generation = 0;

    get empty(): boolean {
        return !this.channels.length && !this.movies.length && !this.series.length;
    }

    input(text: string) {
        this.text = text;
        clearTimeout(this.#timer);
        const generation = ++this.#generation;
        const wanted = text.trim();
        if (wanted.length < 2) {
            this.open = false;
            return;
        }
        this.#timer = setTimeout(() => void this.#run(wanted, generation), DELAY_MS);
    }

    async #run(search: string, generation: number) {
        const playlistId = app.activeId;
        if (playlistId === null) return;
        const liveOnly = app.active?.liveOnly === true;
        const titles = { playlistId, genre: null, favoritesOnly: false, watchedOnly: false, search, sort: 'default' as const };
        try {
            const [channels, movies, series] = await Promise.all([
                channelsApi.query({ playlistId, search, limit: LIMIT, hiddenGroups: app.hiddenGroups('live') }),
                liveOnly
                    ? Promise.resolve([])
                    : moviesApi.query({ ...titles, offset: 0, limit: LIMIT, hiddenGenres: app.hiddenGroups('vod') }),
                liveOnly
                    ? Promise.resolve([])
                    : seriesApi.query({ ...titles, offset: 0, limit: LIMIT, hiddenGenres: app.hiddenGroups('series') })
            ]);
            if (generation !== this.#generation) return;
            this.channels = channels;
            this.movies = movies;
            this.series = series;
            this.open = true;
        } catch {
            if (generation === this.#generation) this.open = false;
        }
    }

    // Empties the field and the results.
    close() {
        clearTimeout(this.#timer);
        this.#generation += 1;
        this.open = false;
        this.text = '';
    }

    // Focusing the field again shows the last results.
    reopen() {
        if (this.text.trim().length >= 2 && !this.empty) this.open = true;
    }
}

export const globalSearch = new GlobalSearch();
