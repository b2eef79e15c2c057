// What the subtitle panel shows of the service's hits, and the language lists of the panel
// and of the settings.
import type { SubtitleHit, SubtitleTarget } from '$lib/commands/subtitles';
import { formatNumber } from '$lib/i18n/format';
import { translate } from '$lib/i18n/i18n.svelte';
import type { PlayerItem } from '$lib/player/items';
import { languageName } from '$lib/player/languages';
import type { Settings } from '$lib/settings/defaults';

// The languages the panel offers, in this order.
export const PANEL_LANGUAGES: readonly string[] = [
    'en', 'ar', 'fr', 'es', 'de', 'it', 'pt-PT', 'pt-BR', 'tr', 'nl', 'pl', 'ru', 'uk', 'ro', 'el', 'sv', 'da',
    'no', 'fi', 'cs', 'sk', 'hu', 'hr', 'sr', 'bg', 'sl', 'sq', 'he', 'fa', 'hi', 'id', 'ms', 'vi', 'th',
    'zh-CN', 'zh-TW', 'ja', 'ko'
];

// The languages the settings offer for subtitles and audio.
export const SETTINGS_LANGUAGES: readonly string[] = [
    'en', 'ar', 'fr', 'es', 'de', 'it', 'pt', 'tr', 'nl', 'pl', 'ru', 'uk', 'el', 'sv', 'da', 'no', 'fi', 'ro',
    'hu', 'cs', 'sk', 'hr', 'sr', 'bg', 'sq', 'he', 'fa', 'hi', 'id', 'ms', 'vi', 'th', 'zh', 'ja', 'ko'
];

// The panel searches in its own language, else the subtitle language, else English.
export function searchLanguage(settings: Pick<Settings, 'osLang' | 'subLang'>): string {
    return String(settings.osLang || '') || String(settings.subLang || '') || 'en';
}

// The panel's list with the search language first when the list lacks it.
export function panelLanguages(current: string): string[] {
    return PANEL_LANGUAGES.includes(current) ? [...PANEL_LANGUAGES] : [current, ...PANEL_LANGUAGES];
}

// "Portuguese (BR)": the language's name and a code's region in parentheses.
export function panelLanguageLabel(code: string, uiLanguage = 'en'): string {
    const [base, region] = code.split('-');
    const name = languageName(base, uiLanguage);
    return region ? `${name} (${region})` : name;
}

// The settings' list sorted by the names shown, in the page language's order.
export function settingsLanguages(uiLanguage = 'en'): { code: string; name: string }[] {
    const collator = new Intl.Collator(uiLanguage);
    return SETTINGS_LANGUAGES.map((code) => ({ code, name: languageName(code, uiLanguage) })).sort((a, b) =>
        collator.compare(a.name, b.name)
    );
}

export function hitTitle(hit: SubtitleHit): string {
    return hit.release || hit.fileName || hit.language.toUpperCase();
}

export function hitTooltip(hit: SubtitleHit): string {
    return hit.release || hit.fileName || '';
}

// The parts of the second line: language, frame rate, rating, downloads and uploader, each
// when known. The row joins them with " · " and isolates each, so that a number, a frame rate
// or a Latin name reads whole beside right-to-left words.
export function hitDetails(
    hit: SubtitleHit,
    downloadsText: (count: number) => string,
    uiLanguage = 'en'
): string[] {
    const parts = [
        languageName(hit.language, uiLanguage) || hit.language.toUpperCase(),
        hit.fps ? translate('player.frame_rate', { n: formatNumber(hit.fps, { maxDigits: 3 }) }) : '',
        hit.rating ? `★ ${formatNumber(hit.rating, { digits: 1 })}` : '',
        hit.downloads > 0 ? downloadsText(hit.downloads) : '',
        hit.uploader ?? ''
    ];
    return parts.filter((part) => part !== '');
}

export type HitBadge = 'best' | 'fps' | 'sdh' | 'trusted';

export function hitBadges(hit: SubtitleHit, index: number, playerFps: number): HitBadge[] {
    const badges: HitBadge[] = [];
    if (index === 0) badges.push('best');
    if (hit.fps && playerFps > 5 && Math.abs(hit.fps - playerFps) <= 0.15) badges.push('fps');
    if (hit.hearingImpaired) badges.push('sdh');
    if (hit.trusted) badges.push('trusted');
    return badges;
}

// A season or episode number as the service takes it: null for 0 or anything not a number.
function positive(value: unknown): number | null {
    const number = typeof value === 'number' ? value : Number(value);
    return Number.isFinite(number) && number !== 0 ? number : null;
}

// What the service is asked about the movie or episode that plays; null for anything else.
export function searchTarget(
    item: PlayerItem | null,
    language: string,
    fps: number,
    height: number
): SubtitleTarget | null {
    const video = { language, fps: fps > 0 ? fps : null, height: height > 0 ? height : null };
    if (item?.kind === 'vod') return { kind: 'movie', id: item.vod.id, season: null, episode: null, ...video };
    if (item?.kind === 'episode')
        return {
            kind: 'episode',
            id: item.series.id,
            season: positive(item.episode.season),
            episode: positive(item.episode.episode_num),
            ...video
        };
    return null;
}
