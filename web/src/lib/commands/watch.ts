// Commands of what the user watched: the entries to continue, a series' rows, removing one
// row or all of them; and the counts and clearing of the Data settings.
import type { Movie, SeriesRow } from './catalogue';
import type { Channel } from './library';

export interface WatchRow {
    id: number;
    watchedAt: number;
    progressMs: number;
    durationMs: number;
    episodeId: string | null;
}

// One entry to continue: its history row and the one title or channel it belongs to.
export interface ContinueEntry {
    history: WatchRow;
    vod?: Movie & { releaseDate?: string | null };
    series?: SeriesRow;
    channel?: Channel;
}

export interface DataCounts {
    history: number;
    channels: number;
    favLive: number;
    favVod: number;
    favSeries: number;
}

export interface WatchCommands {
    watch_continue: { args: { playlistId: number; limit: number; mediaOnly: boolean }; answer: ContinueEntry[] };
    watch_resume_vod: { args: { vodId: number }; answer: WatchRow | null };
    watch_series_history: { args: { seriesId: number }; answer: WatchRow[] };
    watch_delete: { args: { id: number }; answer: null };
    watch_clear: { args: { kind: null }; answer: null };
    data_counts: { args: { playlistId: number | null }; answer: DataCounts };
    data_clear: { args: { what: string; playlistId: number | null }; answer: number };
}
