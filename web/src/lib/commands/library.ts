// Commands of the library the page calls. The settings objects are stored whole under a
// key ("app" holds the page's settings); a key never stored reads as null.
import type { Json } from './json';

export interface LibraryCommands {
    settings_get: { args: { key: string }; answer: Json };
    settings_set: { args: { key: string; value: Json | object }; answer: null };
}
