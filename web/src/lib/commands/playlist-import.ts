// Commands of the Playlists screen beyond the library's own: copying a chosen playlist file
// into the application's folder, and checking an Xtream login before it is saved.
import type { Json } from './json';
import type { SeriesRow } from './catalogue';

// One episode of a series as the provider lists it.
export interface SeriesEpisode {
    id: string;
    episode_num: number;
    title: string;
    season: number;
    container_extension: string;
    movie_image: string | null;
    plot: string | null;
    direct_source: string | null;
    duration: string | null;
}

// A series with its episodes by season number, and each episode's stream address by id.
export interface SeriesDetail {
    series: SeriesRow;
    info: { info: Json; episodes: Record<string, SeriesEpisode[]> };
    urls: Record<string, string>;
    episodesError: string | null;
}

export interface PlaylistImportCommands {
    playlist_import_file: { args: { path: string }; answer: string };
    xtream_test: { args: { server: string; username: string; password: string }; answer: Json };
    series_detail: { args: { id: number; refresh: boolean }; answer: SeriesDetail };
}
