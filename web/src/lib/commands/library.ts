// Commands of the library the page calls. The settings objects are stored whole under a
// key ("app" holds the page's settings); a key never stored reads as null.
import type { Json } from './json';

// One playlist row as the core lists it; the frame reads only these members.
export interface PlaylistRow {
    id: number;
    name: string;
    liveOnly?: boolean;
    [other: string]: Json | undefined;
}

export interface LibraryCommands {
    playlists_list: { args: undefined; answer: PlaylistRow[] };
    settings_get: { args: { key: string }; answer: Json };
    settings_set: { args: { key: string; value: Json | object }; answer: null };
}
