// The tracks of libmpv's `track-list` as the menus show them, and the badges derived from
// the video and audio being played.
import { translate, translateCount } from '$lib/i18n/i18n.svelte';
import { joinParts } from '$lib/i18n/bidi';
import { languageName, sameLanguage } from './languages';

export interface Track {
    id: number;
    type: 'audio' | 'sub' | 'video' | (string & {});
    lang?: string;
    title?: string;
    codec?: string;
    external?: boolean;
    'external-filename'?: string;
    selected?: boolean;
    forced?: boolean;
    'hearing-impaired'?: boolean;
    'albumart'?: boolean;
    image?: boolean;
    'demux-channels'?: string;
    'demux-channel-count'?: number;
    'demux-h'?: number;
    'demux-bitrate'?: number;
    [other: string]: unknown;
}

const CODEC_NAMES: Record<string, string> = {
    ac3: 'Dolby Digital', eac3: 'Dolby Digital+', truehd: 'Dolby TrueHD', dts: 'DTS', aac: 'AAC', mp3: 'MP3',
    opus: 'Opus', vorbis: 'Vorbis', flac: 'FLAC', mp2: 'MP2', pcm_s16le: 'PCM', subrip: 'SRT', ass: 'ASS',
    ssa: 'SSA', webvtt: 'WebVTT', mov_text: 'Text', hdmv_pgs_subtitle: 'PGS', dvd_subtitle: 'VobSub',
    dvb_subtitle: 'DVB', dvb_teletext: 'Teletext', h264: 'H.264', hevc: 'HEVC', av1: 'AV1', vp9: 'VP9',
    mpeg2video: 'MPEG-2'
};

export function codecName(codec: string | null | undefined): string {
    if (!codec) return '';
    return CODEC_NAMES[codec] ?? codec.toUpperCase();
}

// The format a track's file is in. The core gives libmpv a TTML file's cues as SubRip, so
// libmpv reports "subrip" for it; the address the core added it under ends in "/ttml".
function trackFormat(track: Track): string {
    if (track.external && /^vexasub:\/\/\d+\/ttml$/.test(track['external-filename'] ?? '')) return 'TTML';
    return codecName(track.codec);
}

export function channelLayout(track: Pick<Track, 'demux-channels' | 'demux-channel-count'>): string {
    const text = String(track['demux-channels'] ?? '').toLowerCase();
    const count = typeof track['demux-channel-count'] === 'number' ? track['demux-channel-count'] : null;
    if (text.includes('7.1') || count === 8) return '7.1';
    if (text.includes('5.1') || count === 6) return '5.1';
    if (count === 2 || text.includes('stereo')) return translate('player.audio_stereo');
    if (count === 1 || text.includes('mono')) return translate('player.audio_mono');
    return count !== null ? translateCount('player.audio_channels', count) : '';
}

export function trackLabel(track: Track, uiLanguage = 'en'): string {
    const name = languageName(track.lang, uiLanguage);
    if (track.codec === 'eia_608' || track.codec === 'eia_708') return name ? `${name} (CC)` : translate('player.closed_captions');
    return name || track.title || translate('player.track_n', { n: track.id });
}

export function trackDetail(track: Track, uiLanguage = 'en'): string {
    const parts: string[] = [];
    const name = languageName(track.lang, uiLanguage);
    if (track.title && track.title.toLowerCase() !== name.toLowerCase()) parts.push(track.title);
    if (track.type === 'audio') parts.push(channelLayout(track));
    if (track.type === 'video' && typeof track['demux-h'] === 'number' && track['demux-h'] > 0)
        parts.push(`${track['demux-h']}p`);
    parts.push(trackFormat(track));
    return joinParts(parts);
}

// Subtitles from the online service are external tracks titled "OpenSubtitles · {label}".
export function serviceTrackTitle(label: string): string {
    return `OpenSubtitles · ${label}`;
}

export function isServiceTrack(track: Track): boolean {
    return !!track.external && (track.title ?? '').startsWith('OpenSubtitles');
}

export function trackFlags(track: Track): string[] {
    const flags: string[] = [];
    if (track.forced) flags.push(translate('player.flag_forced'));
    if (track['hearing-impaired'] || /\b(sdh|cc|hearing)\b/i.test(track.title ?? '')) flags.push('SDH');
    if (track.external) flags.push(isServiceTrack(track) ? 'OpenSubtitles' : translate('player.flag_added'));
    return flags;
}

export function resolutionBadge(height: number): string | null {
    if (height >= 2000) return '4K';
    if (height >= 1400) return '1440p';
    if (height >= 1000) return '1080p';
    if (height >= 700) return '720p';
    return height > 0 ? 'SD' : null;
}

export function channelBadge(count: number | null | undefined): string | null {
    if (typeof count !== 'number') return null;
    if (count >= 8) return '7.1';
    if (count >= 6) return '5.1';
    return null;
}

export interface WantedTrack {
    lang?: string;
    title?: string;
    external?: boolean;
}

// The track a remembered choice points at: an exact match first, then the same title, then
// (for a remembered language) the first internal track of that language.
export function findTrack(tracks: Track[], type: string, wanted: WantedTrack): Track | null {
    const ofType = tracks.filter((track) => track.type === type);
    const title = wanted.title ?? '';
    const lang = wanted.lang ?? '';
    const sameLang = (track: Track) => (lang === '' && !track.lang) || sameLanguage(track.lang, lang);
    return (
        ofType.find(
            (track) => !!track.external === !!wanted.external && (track.title ?? '') === title && sameLang(track)
        ) ??
        ofType.find((track) => (track.title ?? '') === title && (title !== '' || sameLang(track))) ??
        (lang ? ofType.find((track) => !track.external && sameLanguage(track.lang, lang)) : undefined) ??
        null
    );
}
