// Commands of the native players the page calls.
import type { Json } from './json';

// A player's rectangle on the page, in CSS pixels.
export interface PlayerBounds {
    x: number;
    y: number;
    width: number;
    height: number;
}

export interface PlayerCommands {
    player_info: { args: undefined; answer: Json };
    player_create: { args: { bounds: PlayerBounds }; answer: number };
    player_load: { args: { id: number; url: string; options: Json | object }; answer: null };
    player_set_bounds: { args: { id: number; bounds: PlayerBounds; exact: boolean; radius: number }; answer: null };
    player_set_visible: { args: { id: number; visible: boolean }; answer: null };
}
