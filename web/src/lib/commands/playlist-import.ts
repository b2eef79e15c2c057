// Commands of the Playlists screen beyond the library's own: copying a chosen playlist file
// into the application's folder, and checking an Xtream login before it is saved.
import type { Json } from './json';

export interface PlaylistImportCommands {
    playlist_import_file: { args: { path: string }; answer: string };
    xtream_test: { args: { server: string; username: string; password: string }; answer: Json };
}
