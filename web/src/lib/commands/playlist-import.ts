// Commands of the Playlists screen beyond the library's own: copying a chosen playlist file
// into the application's folder.

export interface PlaylistImportCommands {
    playlist_import_file: { args: { path: string }; answer: string };
}
