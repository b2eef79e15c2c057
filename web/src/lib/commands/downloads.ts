// Commands of downloads: movies and episodes saved to the media folder to watch offline, one
// transfer at a time, resumable. The core says "downloads://changed" whenever a row changes
// (also while a transfer makes progress). The wrappers below are the only way the page calls
// them.
import { invoke, listen } from '$lib/bridge';

export type DownloadState = 'QUEUED' | 'DOWNLOADING' | 'PAUSED' | 'COMPLETED' | 'FAILED';
export type DownloadKind = 'MOVIE' | 'EPISODE';

// One row, as the core answers it (every key present; absent values are null). `meta` is the
// object the page sent, with `posterFile` and `stillFile` added once the pictures beside the
// file are saved.
export interface DownloadRow {
    id: number;
    kind: DownloadKind;
    refId: number | null;
    episodeId: string | null;
    title: string;
    coverUrl: string | null;
    url: string;
    filePath: string;
    state: DownloadState;
    totalBytes: number;
    doneBytes: number;
    error: string | null;
    createdAt: number;
    meta: Record<string, unknown> | null;
}

// A download to queue. `meta` names the file (movies: title, year; episodes: seriesName,
// season, episode, episodeTitle) and the pictures saved beside it (poster, still); every other
// key is kept as sent.
export interface NewDownload {
    kind: DownloadKind;
    refId?: number | null;
    episodeId?: string | null;
    title: string;
    coverUrl?: string | null;
    url: string;
    meta?: Record<string, unknown> | null;
}

export interface DownloadsCommands {
    downloads_list: { args: undefined; answer: DownloadRow[] };
    download_add: { args: { download: NewDownload }; answer: number };
    download_pause: { args: { id: number }; answer: null };
    download_resume: { args: { id: number }; answer: null };
    download_delete: { args: { id: number; deleteFile: boolean }; answer: null };
    downloads_delete: { args: { ids: number[]; deleteFiles: boolean }; answer: null };
    download_local_file: { args: { kind: DownloadKind; refId: number; episodeId: string | null }; answer: string | null };
    downloads_pause_all: { args: undefined; answer: null };
    downloads_resume_all: { args: undefined; answer: null };
    media_open_folder: { args: undefined; answer: null };
}

// Newest first.
export function downloadsList(): Promise<DownloadRow[]> {
    return invoke('downloads_list');
}

// Answers the download's id: a new one, or the item's existing download (resumed when it
// was paused or failed).
export function downloadAdd(download: NewDownload): Promise<number> {
    return invoke('download_add', { download });
}

export function downloadPause(id: number): Promise<null> {
    return invoke('download_pause', { id });
}

export function downloadResume(id: number): Promise<null> {
    return invoke('download_resume', { id });
}

// An unfinished download always loses its partial file; a finished one keeps its file unless
// `deleteFile`.
export function downloadDelete(id: number, deleteFile: boolean): Promise<null> {
    return invoke('download_delete', { id, deleteFile });
}

export function downloadsDelete(ids: number[], deleteFiles: boolean): Promise<null> {
    return invoke('downloads_delete', { ids, deleteFiles });
}

// The finished file of a movie (episodeId null) or an episode, or null.
export function downloadLocalFile(
    kind: DownloadKind,
    refId: number,
    episodeId: string | null,
): Promise<string | null> {
    return invoke('download_local_file', { kind, refId, episodeId });
}

export function downloadsPauseAll(): Promise<null> {
    return invoke('downloads_pause_all');
}

export function downloadsResumeAll(): Promise<null> {
    return invoke('downloads_resume_all');
}

// Opens the media folder in the file manager.
export function mediaOpenFolder(): Promise<null> {
    return invoke('media_open_folder');
}

// Calls `handler` whenever a download was added, changed or removed, or made progress;
// resolves with the function that stops listening.
export function onDownloadsChanged(handler: () => void): Promise<() => void> {
    return listen('downloads://changed', () => handler());
}
