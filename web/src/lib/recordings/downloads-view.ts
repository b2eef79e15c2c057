// What the Downloads tab, the pill and the details pages show of downloads: size texts,
// percentages, the summary of a set of rows, and the rows laid out as series (seasons,
// episodes) and movies, read from the metadata object each download carries. Pure.
import type { DownloadKind, DownloadRow } from '$lib/commands/downloads';
import { formatNumber, isolated, joinParts } from '$lib/i18n/format';
import { panelRuntimeText, runtimeText } from '$lib/meta/title-rules';

const ACTIVE = new Set(['DOWNLOADING', 'QUEUED']);
const STOPPED = new Set(['PAUSED', 'FAILED']);

export const isActive = (row: DownloadRow) => ACTIVE.has(row.state);
export const isStopped = (row: DownloadRow) => STOPPED.has(row.state);
export const isDone = (row: DownloadRow) => row.state === 'COMPLETED';

// "1.25 GB", "12.5 MB", "640 kB" in the page's language ("12,5 Mo" in French); nothing for 0.
export function sizeText(bytes: number): string {
    if (bytes >= 1e9) return formatNumber(bytes / 1e9, { digits: 2, unit: 'gigabyte' });
    if (bytes >= 1e6) return formatNumber(bytes / 1e6, { digits: 1, unit: 'megabyte' });
    if (bytes > 0) return formatNumber(Math.round(bytes / 1000), { unit: 'kilobyte' });
    return '';
}

// Whole percent done, 0 while the size is unknown.
export function percentOf(row: Pick<DownloadRow, 'doneBytes' | 'totalBytes'>): number {
    if (row.totalBytes === 0) return 0;
    return Math.min(100, Math.round((row.doneBytes * 100) / row.totalBytes));
}

export interface Summary {
    done: number;
    active: number;
    // Paused and failed rows: both wait for a resume.
    stopped: number;
    // Of the stopped rows, those whose last attempt failed: counted and named apart.
    failed: number;
    bytes: number;
    percent: number;
}

export function summaryOf(rows: readonly DownloadRow[]): Summary {
    let done = 0;
    let active = 0;
    let stopped = 0;
    let failed = 0;
    let bytes = 0;
    let total = 0;
    let reached = 0;
    for (const row of rows) {
        if (isDone(row)) done++;
        else if (isActive(row)) active++;
        else if (isStopped(row)) stopped++;
        if (row.state === 'FAILED') failed++;
        bytes += isDone(row) && row.totalBytes !== 0 ? row.totalBytes : row.doneBytes;
        total += row.totalBytes;
        reached += Math.min(row.doneBytes, row.totalBytes || row.doneBytes);
    }
    const percent =
        total > 0 ? Math.round((reached * 100) / total) : rows.length > 0 && done === rows.length ? 100 : 0;
    return { done, active, stopped, failed, bytes, percent };
}

// The word of the button that gets a title not yet downloaded: a first download, a resume of
// a paused one, or a retry of one whose last attempt failed.
export function downloadActionKey(row: DownloadRow | null): 'dl.download' | 'dl.resume' | 'common.retry' {
    if (!row) return 'dl.download';
    return row.state === 'FAILED' ? 'common.retry' : 'dl.resume';
}

// The size shown on a row: the whole size once finished, else how far it got.
export function rowSizeText(row: DownloadRow): string {
    if (isDone(row)) return sizeText(row.totalBytes);
    if (row.totalBytes !== 0) return `${sizeText(row.doneBytes)} / ${sizeText(row.totalBytes)}`.trim();
    return sizeText(row.doneBytes);
}

type Meta = Record<string, unknown>;

export function metaOf(row: DownloadRow): Meta {
    const meta = row.meta;
    return meta && typeof meta === 'object' && !Array.isArray(meta) ? meta : {};
}

function text(meta: Meta, key: string): string | null {
    const value = meta[key];
    return typeof value === 'string' && value.trim() ? value.trim() : null;
}

// The running time kept with a film, in minutes (a text from before was the panel's own, or
// written in the language of its day), as the page writes running times now.
function runtimeOf(meta: Meta): string {
    const value = meta.runtime;
    if (typeof value === 'number') return runtimeText(value);
    return typeof value === 'string' ? panelRuntimeText(value) : '';
}

// Integers as the core reads them: a JSON integer, or digits with an optional sign.
function integer(meta: Meta, key: string): number | null {
    const value = meta[key];
    if (typeof value === 'number') return Number.isInteger(value) ? value : null;
    if (typeof value === 'string' && /^[+-]?\d+$/.test(value)) return Number(value);
    return null;
}

// "S01E05", "s1 e12 - Pilot": the code of an episode in a title, and all that follows it.
const CODE = /S(\d{1,3})\s*E(\d{1,4}).*$/i;

// A picture of a download: the file saved beside it (through the local-file address), else
// the remote address it was queued with.
export interface Picture {
    local: string | null;
    remote: string | null;
}

function picture(meta: Meta, fileKey: string, ...remote: (string | null)[]): Picture {
    return { local: text(meta, fileKey), remote: remote.find((value) => !!value) ?? null };
}

export interface EpisodeEntry {
    row: DownloadRow;
    season: number;
    episode: number;
    // "E05 · Pilot"
    label: string;
    picture: Picture;
    playTitle: string;
}

export interface SeasonBlock {
    // 0 for episodes without a season.
    season: number;
    episodes: EpisodeEntry[];
    rows: DownloadRow[];
}

export interface SeriesGroup {
    key: string;
    name: string;
    poster: Picture;
    seasons: SeasonBlock[];
    rows: DownloadRow[];
}

export function seriesNameOf(row: DownloadRow): string {
    return text(metaOf(row), 'seriesName') ?? row.title.replace(CODE, '').trim();
}

// Episode rows grouped by series, sorted by name, seasons and episodes ascending.
export function seriesGroups(rows: readonly DownloadRow[], locale?: string): SeriesGroup[] {
    const groups = new Map<string, SeriesGroup>();
    for (const row of rows) {
        if (row.kind !== 'EPISODE') continue;
        const meta = metaOf(row);
        const name = seriesNameOf(row);
        const seriesId = meta.seriesId;
        const key = String(
            seriesId !== undefined && seriesId !== null && seriesId !== '' ? seriesId : (row.refId ?? name)
        );
        const code = CODE.exec(row.title);
        const season = integer(meta, 'season') ?? (code ? Number(code[1]) : 0);
        const episode = integer(meta, 'episode') ?? (code ? Number(code[2]) : 0);
        const episodeTitle = text(meta, 'episodeTitle');
        const entry: EpisodeEntry = {
            row,
            season,
            episode,
            label: `E${String(episode).padStart(2, '0')}${episodeTitle ? ` · ${isolated(episodeTitle)}` : ''}`,
            picture: picture(meta, 'stillFile', text(meta, 'still')),
            playTitle: joinParts([name, `S${season}E${episode}`, episodeTitle])
        };
        let group = groups.get(key);
        if (!group) {
            group = { key, name, poster: picture(meta, 'posterFile', text(meta, 'poster'), row.coverUrl), seasons: [], rows: [] };
            groups.set(key, group);
        } else if (!group.poster.local && !group.poster.remote) {
            group.poster = picture(meta, 'posterFile', text(meta, 'poster'), row.coverUrl);
        }
        group.rows.push(row);
        let block = group.seasons.find((item) => item.season === season);
        if (!block) {
            block = { season, episodes: [], rows: [] };
            group.seasons.push(block);
        }
        block.episodes.push(entry);
        block.rows.push(row);
    }
    const sorted = [...groups.values()].sort((a, b) => a.name.localeCompare(b.name, locale));
    for (const group of sorted) {
        group.seasons.sort((a, b) => a.season - b.season);
        for (const block of group.seasons) block.episodes.sort((a, b) => a.episode - b.episode);
    }
    return sorted;
}

export interface MovieEntry {
    row: DownloadRow;
    // "Heat (1995)"
    label: string;
    // Genre and running time, each shown in its own direction.
    line: string[];
    picture: Picture;
    playTitle: string;
}

// Movie rows in the order given (the list is newest first).
export function movieEntries(rows: readonly DownloadRow[]): MovieEntry[] {
    return rows
        .filter((row) => row.kind !== 'EPISODE')
        .map((row) => {
            const meta = metaOf(row);
            const title = text(meta, 'title') ?? row.title;
            const year = integer(meta, 'year');
            const label = year !== null && !title.includes(String(year)) ? `${title} (${year})` : title;
            return {
                row,
                label,
                line: [text(meta, 'genre'), runtimeOf(meta)].filter((part): part is string => !!part),
                picture: picture(meta, 'posterFile', text(meta, 'poster'), row.coverUrl),
                playTitle: title
            };
        });
}

// The newest download of an item that is not cancelled, or null.
export function findDownload(
    rows: readonly DownloadRow[],
    kind: DownloadKind,
    refId: number,
    episodeId: string | null = null
): DownloadRow | null {
    return (
        rows.find(
            (row) =>
                row.kind === kind &&
                row.refId === refId &&
                (row.episodeId ?? null) === episodeId &&
                (row.state as string) !== 'CANCELLED'
        ) ?? null
    );
}
