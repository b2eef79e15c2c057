// Commands of the native players the page calls.
import type { Json } from './json';

// A rectangle in CSS pixels of the window: an object or [x, y, width, height].
export interface Bounds {
    x: number;
    y: number;
    width: number;
    height: number;
}

// A player's rectangle on the page.
export type PlayerBounds = Bounds;

export interface LoadOptions {
    live?: boolean;
    bufferSecs?: number;
    headers?: string[];
    referrer?: string;
    userAgent?: string;
}

// One event of one player ("player://event"), with the load it belongs to.
export interface PlayerEventPayload {
    player: number;
    type: string;
    load?: number;
    name?: string;
    value?: Json;
    reason?: string;
    error?: string | null;
}

export interface PlayerCommands {
    player_info: { args: undefined; answer: Json };
    player_create: { args: { bounds: Bounds }; answer: number };
    player_destroy: { args: { id: number }; answer: null };
    // The load's number, which the player's events of this load carry.
    player_load: { args: { id: number; url: string; options?: LoadOptions }; answer: { load: number } };
    player_command: { args: { id: number; args: string[] }; answer: null };
    player_set_bounds: { args: { id: number; bounds: Bounds; exact?: boolean; radius?: number }; answer: null };
    player_set_visible: { args: { id: number; visible: boolean }; answer: null };
    player_get_property: { args: { id: number; name: string }; answer: Json };
    player_set_property: { args: { id: number; name: string; value: Json }; answer: null };
    // The folder screenshots are saved in.
    media_pictures_dir: { args: undefined; answer: string };
}
