// Commands of the native players the page calls.
import type { Json } from './json';

export interface PlayerCommands {
    player_info: { args: undefined; answer: Json };
}
