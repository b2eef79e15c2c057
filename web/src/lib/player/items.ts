// What the main player can play, as the screens hand it over, and the keys and titles
// derived from it.
import { joinParts } from '$lib/i18n/bidi';

// A live channel as the library lists it (the members the player reads).
export interface PlayerChannel {
    id: number;
    name: string;
    streamUrl: string;
    playlistId?: number;
    logoUrl?: string | null;
    groupName?: string | null;
    tvgId?: string | null;
    tvgChno?: number | null;
    catchup?: string | null;
    catchupDays?: number;
    [other: string]: unknown;
}

export interface PlayerVod {
    id: number;
    name: string;
    streamUrl: string;
    [other: string]: unknown;
}

export interface PlayerSeries {
    id: number;
    name: string;
    [other: string]: unknown;
}

export interface PlayerEpisode {
    id: string;
    title?: string;
    season: number;
    episode_num: number;
    [other: string]: unknown;
}

// A past programme played through catch-up; times in ms since 1970.
export interface CatchupProgramme {
    title: string;
    start: number;
    end: number;
}

export type PlayerItem =
    | { kind: 'live'; channel: PlayerChannel; catchup?: CatchupProgramme }
    | { kind: 'vod'; vod: PlayerVod }
    | { kind: 'episode'; series: PlayerSeries; episode: PlayerEpisode; url: string; all: PlayerEpisode[] }
    | { kind: 'url'; url: string; title: string };

export function episodeCode(episode: PlayerEpisode): string {
    const code = `S${episode.season}E${episode.episode_num}`;
    return episode.title ? joinParts([code, episode.title]) : code;
}

export function itemTitle(item: PlayerItem | null, mediaTitle: string): string {
    if (!item) return mediaTitle;
    switch (item.kind) {
        case 'live':
            return item.catchup ? joinParts([item.channel.name, item.catchup.title]) : item.channel.name;
        case 'vod':
            return item.vod.name;
        case 'episode':
            return joinParts([item.series.name, episodeCode(item.episode)]);
        case 'url':
            return item.title;
    }
}

// Track choices are remembered per channel, movie or whole series.
export function choiceKey(item: PlayerItem | null): string | null {
    if (item?.kind === 'live') return `live:${item.channel.id}`;
    if (item?.kind === 'vod') return `movie:${item.vod.id}`;
    if (item?.kind === 'episode') return `series:${item.series.id}`;
    return null;
}

// Saved subtitles are kept per movie or per episode.
export function contentKey(item: PlayerItem | null): string | null {
    if (item?.kind === 'vod') return `movie-${item.vod.id}`;
    if (item?.kind === 'episode') return `series-${item.series.id}-episode-${item.episode.id}`;
    return null;
}
