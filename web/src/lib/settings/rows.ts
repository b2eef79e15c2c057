// The rows of the settings sections that only change keys of the settings object: each row
// names its key, its texts and its control; the screen draws them all alike.
import { LANGUAGES, translate, translateCount } from '$lib/i18n/i18n.svelte';
import type { TranslationKey } from '$lib/i18n/keys';
import type { HomeRows, Settings } from './defaults';

export interface Choice {
    value: string | number;
    text: string;
}

export type Row =
    | { kind: 'heading'; label: TranslationKey }
    | { kind: 'check'; key: keyof Settings; label: TranslationKey; desc?: TranslationKey }
    | { kind: 'home'; row: keyof HomeRows; label: TranslationKey; desc: TranslationKey }
    | {
          kind: 'select';
          key: keyof Settings;
          label: TranslationKey;
          desc?: TranslationKey;
          // Numbers are stored as numbers, whatever the select element hands back.
          numeric?: boolean;
          choices: (settings: Settings) => Choice[];
      };

const BUFFER_SECONDS = [10, 20, 30, 45, 60, 90, 120];

// The buffer lengths offered: the usual ones and the stored one, so a value set elsewhere
// (another device, an earlier version) shows as itself instead of as a wrong choice.
export function bufferChoices(current: number): number[] {
    const values = Number.isFinite(current) ? [...BUFFER_SECONDS, current] : BUFFER_SECONDS;
    return [...new Set(values)].sort((a, b) => a - b);
}

const seconds = (values: number[], key: TranslationKey) => () =>
    values.map((n) => ({ value: n, text: translateCount(key, n) }));
const everyHours = (values: number[]) => () =>
    values.map((n) => ({ value: n, text: n === 0 ? translate('common.never') : translateCount('settings.every_hours', n) }));

export const SECTION_ROWS: Record<string, Row[]> = {
    region: [
        {
            kind: 'select',
            key: 'language',
            label: 'settings.language',
            desc: 'settings.language_desc',
            choices: () => LANGUAGES.map((language) => ({ value: language.id, text: language.name }))
        },
        {
            kind: 'select',
            key: 'timeFormat',
            label: 'settings.time_format',
            desc: 'settings.time_format_desc',
            choices: () => [
                { value: '24h', text: translate('settings.time_24') },
                { value: '12h', text: translate('settings.time_12') }
            ]
        }
    ],
    startup: [
        {
            kind: 'select',
            key: 'startupPage',
            label: 'settings.startup',
            desc: 'settings.startup_desc',
            choices: () =>
                (['home', 'live', 'guide', 'movies', 'series'] as const).map((page) => ({
                    value: page,
                    text: translate(`nav.${page}`)
                }))
        },
        { kind: 'check', key: 'alwaysOnTop', label: 'settings.always_on_top', desc: 'settings.always_on_top_desc' },
        { kind: 'check', key: 'pauseWhenHidden', label: 'settings.pause_hidden', desc: 'settings.pause_hidden_desc' }
    ],
    home: [
        { kind: 'home', row: 'hero', label: 'settings.home_hero', desc: 'settings.home_hero_desc' },
        { kind: 'home', row: 'continueWatching', label: 'home.continue', desc: 'settings.home_continue_desc' },
        { kind: 'home', row: 'recentChannels', label: 'home.recent_channels', desc: 'settings.home_recent_desc' },
        { kind: 'home', row: 'favoriteChannels', label: 'home.favorites', desc: 'settings.home_favorites_desc' },
        { kind: 'home', row: 'discover', label: 'settings.home_discover', desc: 'settings.home_discover_desc' },
        { kind: 'home', row: 'categories', label: 'settings.home_categories', desc: 'settings.home_categories_desc' }
    ],
    player: [
        { kind: 'heading', label: 'settings.player_leaving' },
        { kind: 'check', key: 'miniPlayer', label: 'settings.mini_player', desc: 'settings.mini_player_desc' },
        { kind: 'heading', label: 'settings.player_titles' },
        {
            kind: 'select',
            key: 'upNextSeconds',
            label: 'settings.up_next',
            desc: 'settings.up_next_desc',
            numeric: true,
            choices: () => [
                { value: 0, text: translate('settings.up_next_off') },
                ...seconds([5, 10, 15, 30], 'settings.after_seconds')()
            ]
        },
        { kind: 'check', key: 'askVersion', label: 'settings.ask_version', desc: 'settings.ask_version_desc' },
        { kind: 'heading', label: 'settings.player_controls' },
        {
            kind: 'select',
            key: 'seekSeconds',
            label: 'settings.seek_step',
            desc: 'settings.seek_step_desc',
            numeric: true,
            choices: seconds([5, 10, 15, 30, 60], 'settings.n_seconds')
        },
        { kind: 'check', key: 'clickToPause', label: 'settings.click_pause', desc: 'settings.click_pause_desc' },
        {
            kind: 'check',
            key: 'doubleClickFullscreen',
            label: 'settings.dblclick_fullscreen',
            desc: 'settings.dblclick_fullscreen_desc'
        },
        { kind: 'check', key: 'wheelVolume', label: 'settings.wheel_volume', desc: 'settings.wheel_volume_desc' },
        {
            kind: 'select',
            key: 'controlsHideSeconds',
            label: 'settings.controls_hide',
            desc: 'settings.controls_hide_desc',
            numeric: true,
            choices: seconds([2, 3.5, 5, 8], 'settings.after_seconds')
        }
    ],
    streaming: [
        { kind: 'check', key: 'hwdec', label: 'settings.hwdec', desc: 'settings.hwdec_desc' },
        {
            kind: 'select',
            key: 'bufferSeconds',
            label: 'settings.buffer',
            desc: 'settings.buffer_desc',
            numeric: true,
            choices: (settings) =>
                bufferChoices(settings.bufferSeconds).map((n) => ({
                    value: n,
                    text: translateCount('settings.n_seconds', n)
                }))
        },
        {
            kind: 'select',
            key: 'streamFormat',
            label: 'settings.stream_format',
            desc: 'settings.stream_format_desc',
            // Format names, the same in every language.
            choices: () => [
                { value: 'ts', text: 'MPEG-TS (.ts)' },
                { value: 'm3u8', text: 'HLS (.m3u8)' }
            ]
        }
    ],
    live: [
        {
            kind: 'select',
            key: 'liveLayout',
            label: 'settings.live_layout',
            desc: 'settings.live_layout_desc',
            choices: () => [
                { value: 'classic', text: translate('settings.layout_classic') },
                { value: 'grid', text: translate('settings.layout_grid') }
            ]
        },
        {
            kind: 'check',
            key: 'showChannelNumbers',
            label: 'settings.channel_numbers',
            desc: 'settings.channel_numbers_desc'
        }
    ],
    guideUpdates: [
        { kind: 'heading', label: 'settings.updates' },
        {
            kind: 'select',
            key: 'epgSyncHours',
            label: 'settings.epg_sync',
            desc: 'settings.epg_sync_desc',
            numeric: true,
            choices: everyHours([0, 6, 12, 24])
        }
    ],
    playlists: [
        {
            kind: 'select',
            key: 'autoSyncHours',
            label: 'settings.auto_sync',
            desc: 'settings.auto_sync_desc',
            numeric: true,
            choices: everyHours([0, 6, 12, 24, 48])
        },
        { kind: 'check', key: 'showAdult', label: 'custom.show_adult', desc: 'settings.show_adult_desc' }
    ]
};
