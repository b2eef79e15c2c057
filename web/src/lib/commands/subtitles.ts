// Commands of the subtitle service and of subtitle files. A failure rejects with the record
// {message, status}; status 0 means the service gave no answer.

export interface SubtitleError {
    message: string;
    status: number;
}

// The account's quota as the service last reported it.
export interface OsUser {
    allowedDownloads: number | null;
    remainingDownloads: number | null;
    level: string | null;
    vip: boolean | null;
    resetTimeUtc: string | null;
}

// `configured` is false while the service's API host or key is not set: nothing is sent then.
export interface OsStatus {
    configured: boolean;
    username: string | null;
    user: OsUser | null;
}

// What plays: a movie by its id, or an episode of the series `id`.
export interface SubtitleTarget {
    kind: 'movie' | 'episode';
    id: number;
    season: number | null;
    episode: number | null;
    language: string;
    fps: number | null;
    height: number | null;
}

export interface SubtitleHit {
    fileId: number;
    fileName: string | null;
    language: string;
    release: string | null;
    downloads: number;
    rating: number | null;
    fps: number | null;
    hearingImpaired: boolean;
    trusted: boolean;
    hd: boolean;
    foreignPartsOnly: boolean;
    uploader: string | null;
    season: number | null;
    episode: number | null;
}

// `content`: "movie-{id}" or "series-{id}-episode-{episode id}".
export interface SubtitlePick {
    fileId: number;
    content: string;
    label: string;
    language: string;
    fileName: string | null;
}

export interface SavedSubtitle {
    path: string;
    language: string;
    label: string;
    offset: number;
}

export interface SubtitleDownload {
    saved: SavedSubtitle;
    remaining: number | null;
    resetTimeUtc: string | null;
    cached: boolean;
}

export interface SubtitlesCommands {
    opensubs_status: { args: undefined; answer: OsStatus };
    opensubs_login: { args: { username: string; password: string }; answer: OsStatus };
    opensubs_refresh: { args: undefined; answer: OsStatus };
    opensubs_logout: { args: undefined; answer: OsStatus };
    opensubs_search: { args: { target: SubtitleTarget }; answer: SubtitleHit[] };
    opensubs_download: { args: { pick: SubtitlePick }; answer: SubtitleDownload };
    opensubs_saved: { args: { content: string }; answer: SavedSubtitle | null };
    opensubs_set_offset: { args: { content: string; offset: number }; answer: null };
    opensubs_forget: { args: { content: string }; answer: null };
    subtitle_prepare: { args: { path: string }; answer: string };
}
