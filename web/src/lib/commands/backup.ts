// Commands of alternative sources: the copies of the channel, movie or series that is playing
// in the user's playlists, every playlist's health, and building the channel indexes ahead.

export interface BackupSource {
    playlistId: number;
    playlistName: string;
    id: number;
    name: string;
    group: string | null;
    quality: string | null;
    lang: string | null;
    year: number | null;
    score: number | null;
    exact: boolean;
    samePlaylist: boolean;
    streamUrl: string | null;
    image: string | null;
}

export interface BackupPlaylist {
    id: number;
    name: string;
    status: 'ok' | 'expired' | 'empty' | 'demo';
    live: number;
    movies: number;
    series: number;
}

export interface BackupCommands {
    backup_sources: {
        args: { kind: 'live' | 'movie' | 'series'; id: number; exclude: number[] };
        answer: BackupSource[];
    };
    backup_playlists: { args: undefined; answer: BackupPlaylist[] };
    backup_warm: { args: { exclude: number[] }; answer: null };
}
