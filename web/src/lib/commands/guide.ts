// The programme guide's types as the player's screens use them; the guide commands themselves
// are listed with the library's.
export type { NowNext, Programme as GuideProgramme } from './library';
