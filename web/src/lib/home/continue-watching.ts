// Where to pick up what the user was watching: a movie's resume position and a series' next
// episode. Shared by Home, the series details page and the history screen.
import type { WatchRow } from '$lib/commands/watch';

type Progress = Pick<WatchRow, 'progressMs' | 'durationMs'>;

// Watched to at least 95 % of a known length.
export function isFinished(entry: Progress): boolean {
    return entry.durationMs > 0 && entry.progressMs >= entry.durationMs * 0.95;
}

// Seconds to start from, or null to start at the beginning: only past the first 10 seconds
// of an unfinished entry of known length.
export function resumeSeconds(entry: Progress | null | undefined): number | null {
    if (!entry || !(entry.durationMs > 0) || !(entry.progressMs > 10_000) || isFinished(entry)) return null;
    return entry.progressMs / 1000;
}

// The most recently watched of the entries.
export function latestEntry<E extends Pick<WatchRow, 'watchedAt'>>(entries: E[]): E | null {
    return entries.reduce<E | null>((latest, entry) => (!latest || entry.watchedAt > latest.watchedAt ? entry : latest), null);
}

// The episode to play next in a series: the last watched one, or the one after it when that
// was finished (the last episode stays itself); the first episode without history.
export function nextEpisode<E extends { id: string }>(episodes: E[], entries: WatchRow[]): E | null {
    if (episodes.length === 0) return null;
    const last = latestEntry(entries);
    if (!last) return episodes[0];
    const index = episodes.findIndex((episode) => episode.id === last.episodeId);
    if (index < 0) return episodes[0];
    if (isFinished(last)) return episodes[index + 1] ?? episodes[index];
    return episodes[index];
}

// A series' episodes in play order: seasons by their number, each season's episodes as
// listed.
export function playOrder<E>(seasons: Record<string, E[]>): E[] {
    return Object.keys(seasons)
        .sort((a, b) => Number(a) - Number(b))
        .flatMap((season) => seasons[season] ?? []);
}
