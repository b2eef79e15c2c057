// Rules the movie and series pages (and other screens) share about titles: whether details
// count as a match, where a film or an episode resumes, which episode to continue with, and
// the texts made from metadata.
import type { ProviderEpisode } from '$lib/commands/catalogue';
import type { MetaDetails, MetaEpisode } from '$lib/commands/meta';
import type { WatchRow } from '$lib/commands/watch';
import { formatRuntime } from '$lib/i18n/format';

// Details are used only for a title that is matched and not turned off.
export function isMatched(details: MetaDetails | null | undefined): details is MetaDetails {
    return !!details && !details.ids.off && (details.ids.tmdb !== null || details.ids.imdb !== null);
}

export function trailerUrl(youtubeKey: string): string {
    return `https://www.youtube.com/watch?v=${encodeURIComponent(youtubeKey)}`;
}

// 125 → "2 hr 5 min", 120 → "2 hr", 45 → "45 min" in English, each language with its own
// units; nothing for none or for zero and less.
export function runtimeText(minutes: number | null | undefined): string {
    if (!minutes || !(minutes > 0)) return '';
    return formatRuntime(minutes);
}

// A longest running time a bare number can mean in minutes: a larger one is seconds.
const MOST_MINUTES = 600;

// A panel's running time in whole minutes. Panels write it as a clock of hours, minutes and
// seconds ("02:16:00", "2:16:00") or of minutes and seconds ("29:30"), as a bare number of
// minutes ("136", the number a series' episode run time is) or of seconds (above ten hours'
// worth of minutes), or with units ("136 min", "2h 16m", "1 h 30"). 0 for a zero length, null
// for none or a text of another shape.
export function panelMinutes(value: string | number | null | undefined): number | null {
    const fromSeconds = (seconds: number) => (seconds > 0 ? Math.max(1, Math.round(seconds / 60)) : 0);
    if (typeof value === 'number') {
        if (!Number.isFinite(value) || value < 0) return null;
        return value > MOST_MINUTES ? fromSeconds(value) : Math.round(value);
    }
    const text = (value ?? '').trim();
    if (!text) return null;
    const clock = /^(\d{1,3}):([0-5]?\d)(?::([0-5]?\d)(?:\.\d+)?)?$/.exec(text);
    if (clock) {
        const [a, b, c] = [clock[1], clock[2], clock[3]].map((part) => Number(part ?? 0));
        return fromSeconds(clock[3] === undefined ? a * 60 + b : a * 3600 + b * 60 + c);
    }
    if (/^\d+(\.\d+)?$/.test(text)) return panelMinutes(Number(text));
    const units = /^(?:(\d+)\s*h(?:ours?|rs?)?\.?)?\s*(?:(\d+)\s*(?:m|mins?|minutes?)?\.?)?$/i.exec(text);
    if (units && (units[1] !== undefined || (units[2] !== undefined && /m/i.test(text)))) {
        return Number(units[1] ?? 0) * 60 + Number(units[2] ?? 0);
    }
    return null;
}

// A panel's running time as the page writes every running time ("2 hr 16 min" in English);
// a text of a shape it does not know is shown as the panel sent it, and a zero length not at all.
export function panelRuntimeText(value: string | number | null | undefined): string {
    const minutes = panelMinutes(value);
    if (minutes !== null) return runtimeText(minutes);
    return typeof value === 'string' ? value.trim() : '';
}

// The language or quality tag a provider puts before a title: "[EN] Film", "DE: Film".
export function versionTag(title: string): string | null {
    return /^\s*[[(|]?\s*([A-Z]{2,4})\s*[\])|:]/.exec(title)?.[1] ?? null;
}

// The starting text of the match dialog's search: without a leading tag, with a trailing
// "- 2019" joined to the title by one blank.
export function matchQuery(name: string): string {
    return name
        .replace(/^\s*[[(|]?\s*[A-Z0-9+.]{2,6}\s*[\])|]\s*/, '')
        .replace(/\s*-\s*((19|20)\d\d)\s*$/, ' $1')
        .trim();
}

const FINISHED_SHARE = 0.95;
const RESUME_AFTER_MS = 10_000;

type Progress = Pick<WatchRow, 'progressMs' | 'durationMs'>;

export function isFinished(entry: Progress): boolean {
    return entry.durationMs > 0 && entry.progressMs >= entry.durationMs * FINISHED_SHARE;
}

// Seconds to resume at, or null to play from the start.
export function resumeSeconds(entry: Progress | null | undefined): number | null {
    if (!entry || !(entry.durationMs > 0) || entry.progressMs <= RESUME_AFTER_MS || isFinished(entry)) return null;
    return entry.progressMs / 1000;
}

// The season keys of a provider's episode lists, in numeric order.
export function seasonKeys(episodes: Record<string, unknown[]>): string[] {
    return Object.keys(episodes).sort((a, b) => Number(a) - Number(b) || a.localeCompare(b));
}

export function allEpisodes(episodes: Record<string, ProviderEpisode[]>): ProviderEpisode[] {
    return seasonKeys(episodes).flatMap((key) => episodes[key] ?? []);
}

export interface ContinueChoice {
    episode: ProviderEpisode;
    // The watch entry of the chosen episode, if it has one.
    entry: WatchRow | null;
    start: number | null;
}

// The newest watch entry of each episode; entries without an episode are left out.
export function entriesByEpisode(history: WatchRow[]): Map<string, WatchRow> {
    const byId = new Map<string, WatchRow>();
    for (const row of history)
        if (row.episodeId) {
            const known = byId.get(row.episodeId);
            if (!known || row.watchedAt > known.watchedAt) byId.set(row.episodeId, row);
        }
    return byId;
}

// The episode a series continues with: after the newest watch entry, or the first one.
// `history` is newest first.
export function continueEpisode(
    episodes: Record<string, ProviderEpisode[]>,
    history: WatchRow[]
): ContinueChoice | null {
    const all = allEpisodes(episodes);
    if (!all.length) return null;
    const byId = entriesByEpisode(history);
    const newest = history.reduce<WatchRow | null>(
        (best, row) => (!best || row.watchedAt > best.watchedAt ? row : best),
        null
    );
    const index = newest ? all.findIndex((episode) => episode.id === newest.episodeId) : -1;
    if (!newest || index < 0) {
        const first = all[0];
        const entry = byId.get(first.id) ?? null;
        return { episode: first, entry, start: null };
    }
    if (isFinished(newest)) {
        const next = all[Math.min(index + 1, all.length - 1)];
        return { episode: next, entry: byId.get(next.id) ?? null, start: null };
    }
    return { episode: all[index], entry: byId.get(all[index].id) ?? newest, start: resumeSeconds(newest) };
}

// The season a series page opens on: the one holding the wanted episode, else the first.
export function shownSeason(
    episodes: Record<string, ProviderEpisode[]>,
    wantedEpisode: string | null,
    history: WatchRow[]
): string | null {
    const keys = seasonKeys(episodes);
    const wanted = wantedEpisode || history[0]?.episodeId || null;
    if (wanted) {
        const holding = keys.find((key) => (episodes[key] ?? []).some((episode) => episode.id === wanted));
        if (holding !== undefined) return holding;
    }
    return keys[0] ?? null;
}

const EPISODE_CODE = /s\d{1,2}\s*e\d{1,3}/i;
const EPISODE_WORD = /^(episode|ep\.?|épisode|episodio|folge|bölüm)\s*\d+$/i;

// A provider title that says nothing more than which episode it is.
export function isGenericEpisodeTitle(title: string | null | undefined, seriesName: string): boolean {
    const text = (title ?? '').trim();
    if (!text) return true;
    if (EPISODE_CODE.test(text) || EPISODE_WORD.test(text)) return true;
    return text.toLocaleLowerCase() === seriesName.trim().toLocaleLowerCase();
}

// The title an episode row shows: the metadata title in place of a generic provider title.
export function episodeTitle(
    episode: Pick<ProviderEpisode, 'title' | 'episode_num'>,
    meta: Pick<MetaEpisode, 'title'> | null | undefined,
    seriesName: string,
    episodeWord: string
): string {
    const provider = (episode.title ?? '').trim();
    if (isGenericEpisodeTitle(provider, seriesName) && meta?.title) return meta.title;
    return provider || `${episodeWord} ${episode.episode_num}`;
}

// "S1E3": the code the play buttons and the player show.
export function episodeCodeOf(episode: Pick<ProviderEpisode, 'season' | 'episode_num'>): string {
    return `S${episode.season}E${episode.episode_num}`;
}

// "1:02:05" for a progress in milliseconds.
export function progressClock(ms: number): string {
    const total = Math.max(0, Math.floor(ms / 1000));
    const h = Math.floor(total / 3600);
    const m = String(Math.floor((total % 3600) / 60)).padStart(2, '0');
    const s = String(total % 60).padStart(2, '0');
    return `${h}:${m}:${s}`;
}

// Initials of a person without a photo: the first letters of the first two words.
export function initialsOf(name: string): string {
    return name
        .split(/\s+/)
        .filter(Boolean)
        .slice(0, 2)
        .map((word) => word[0]!.toUpperCase())
        .join('');
}

export function yearFromDate(text: string | null | undefined): number | null {
    const match = /^(\d{4})/.exec((text ?? '').trim());
    return match ? Number(match[1]) : null;
}
