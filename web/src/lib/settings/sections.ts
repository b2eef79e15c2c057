// The settings screen's sections, in their groups, with the texts that also find each one,
// and the rules for choosing and searching them.
import type { TranslationKey } from '$lib/i18n/keys';

export interface SettingsSection {
    id: string;
    label: TranslationKey;
    search: TranslationKey[];
}

export interface SettingsGroup {
    label: TranslationKey;
    sections: SettingsSection[];
}

export const SETTINGS_GROUPS: SettingsGroup[] = [
    {
        label: 'settings.group_general',
        sections: [
            {
                id: 'appearance',
                label: 'settings.appearance',
                search: ['settings.theme', 'settings.accent', 'settings.ui_size', 'settings.reduce_motion']
            },
            { id: 'region', label: 'settings.region', search: ['settings.language', 'settings.time_format'] },
            {
                id: 'startup',
                label: 'settings.startup_window',
                search: ['settings.startup', 'settings.always_on_top', 'settings.pause_hidden']
            },
            {
                id: 'home',
                label: 'settings.home_screen',
                search: [
                    'home.continue',
                    'home.recent_channels',
                    'home.favorites',
                    'settings.home_hero',
                    'settings.home_discover',
                    'settings.home_categories'
                ]
            }
        ]
    },
    {
        label: 'settings.group_watching',
        sections: [
            {
                id: 'player',
                label: 'settings.player',
                search: [
                    'settings.mini_player',
                    'settings.up_next',
                    'settings.ask_version',
                    'settings.seek_step',
                    'settings.click_pause',
                    'settings.dblclick_fullscreen',
                    'settings.wheel_volume',
                    'settings.controls_hide'
                ]
            },
            {
                id: 'subtitles',
                label: 'settings.subtitles_audio',
                search: ['subs.appearance', 'subs.languages', 'player.subtitles', 'player.audio']
            },
            {
                id: 'streaming',
                label: 'settings.streaming',
                search: ['settings.hwdec', 'settings.buffer', 'settings.stream_format']
            },
            {
                id: 'backup',
                label: 'settings.backup',
                search: ['backup.setting_enabled', 'backup.setting_auto', 'backup.setting_playlists']
            }
        ]
    },
    {
        label: 'settings.group_tv',
        sections: [
            { id: 'live', label: 'settings.live_tv', search: ['settings.live_layout', 'settings.channel_numbers'] },
            {
                id: 'guide',
                label: 'settings.guide',
                search: ['guide.default_title', 'guide.fill', 'guide.add_title', 'settings.epg_sync']
            }
        ]
    },
    {
        label: 'settings.group_playlists',
        sections: [
            {
                id: 'playlists',
                label: 'settings.playlists',
                search: ['settings.auto_sync', 'custom.show_adult', 'settings.customize', 'custom.hidden_channels']
            },
            { id: 'metadata', label: 'meta.section', search: ['meta.cache', 'meta.key'] }
        ]
    },
    {
        label: 'settings.group_account',
        sections: [
            {
                id: 'account',
                label: 'account.title',
                search: ['account.device_id', 'account.device_key', 'account.reset_key']
            },
            { id: 'sync', label: 'sync.devices', search: ['sync.show_code', 'sync.join'] },
            { id: 'data', label: 'data.section', search: [] },
            { id: 'about', label: 'settings.about', search: [] }
        ]
    }
];

export const ALL_SECTIONS = SETTINGS_GROUPS.flatMap((group) => group.sections);

// Ids of earlier versions that links and stored choices may still carry.
const ALIASES: Record<string, string> = { playback: 'player', customize: 'playlists', updates: 'playlists' };

// Sections whose header has no intro text.
const WITHOUT_INTRO = ['about', 'guide', 'data'];

export function hasIntro(id: string): boolean {
    return !WITHOUT_INTRO.includes(id);
}

// The section an id or alias names, or null.
export function resolveSection(id: string | null | undefined): string | null {
    if (!id) return null;
    const resolved = ALIASES[id] ?? id;
    return ALL_SECTIONS.some((section) => section.id === resolved) ? resolved : null;
}

// Accents, case and composed forms do not count when searching: "Thème" is found by "theme".
export function foldText(text: string): string {
    return text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

// The groups with only their sections that match the search text, in the current language.
// A key without a text of its own yet is not searched, so its code name finds nothing.
export function matchingGroups(
    search: string,
    translate: (key: TranslationKey) => string
): SettingsGroup[] {
    const query = foldText(search.trim());
    const matches = (section: SettingsSection) => {
        const keys = [section.label, ...section.search];
        return !query || keys.some((key) => translate(key) !== key && foldText(translate(key)).includes(query));
    };
    return SETTINGS_GROUPS.map((group) => ({ ...group, sections: group.sections.filter(matches) })).filter(
        (group) => group.sections.length > 0
    );
}
