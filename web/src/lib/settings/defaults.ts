// The page's settings object (stored by the core under the settings key "app"): its keys,
// their defaults and the earlier forms that loading still understands.

export interface SubStyle {
    font: string;
    size: number;
    bold: boolean;
    italic: boolean;
    color: string;
    outline: number;
    outlineColor: string;
    shadow: number;
    background: 'none' | 'box' | (string & {});
    backgroundColor: string;
    backgroundOpacity: number;
    raise: number;
    overrideStyled: boolean;
}

export const DEFAULT_SUB_STYLE: SubStyle = {
    font: '',
    size: 100,
    bold: false,
    italic: false,
    color: '#ffffff',
    outline: 3,
    outlineColor: '#000000',
    shadow: 1,
    background: 'none',
    backgroundColor: '#000000',
    backgroundOpacity: 75,
    raise: 0,
    overrideStyled: false
};

export interface HomeRows {
    hero: boolean;
    continueWatching: boolean;
    recentChannels: boolean;
    favoriteChannels: boolean;
    discover: boolean;
    categories: boolean;
}

export const DEFAULT_HOME_ROWS: HomeRows = {
    hero: true,
    continueWatching: true,
    recentChannels: true,
    favoriteChannels: true,
    discover: true,
    categories: true
};

export interface Settings {
    theme: string;
    accent: string;
    language: string;
    timeFormat: '24h' | '12h' | (string & {});
    liveLayout: 'classic' | 'grid' | (string & {});
    showChannelNumbers: boolean;
    autoSyncHours: number;
    epgSyncHours: number;
    deviceName: string;
    streamFormat: 'ts' | 'm3u8' | (string & {});
    subtitleSize: number;
    bufferSeconds: number;
    hwdec: boolean;
    startupPage: string;
    alwaysOnTop: boolean;
    showAdult: boolean;
    uiScale: number;
    sidebarExpanded: boolean;
    paneSizes: Record<string, number>;
    metaSource: 'off' | 'tmdb' | 'cinemeta' | (string & {});
    tmdbKeyMode: 'builtin' | 'own' | (string & {});
    tmdbKey: string;
    askVersion: boolean;
    versionTag: string | null;
    subStyle: SubStyle;
    subAuto: 'off' | 'lang' | (string & {});
    subLang: string;
    audioLang: string;
    osLang: string;
    backupEnabled: boolean;
    backupAuto: boolean;
    backupExclude: number[];
    miniPlayer: boolean;
    upNextSeconds: number;
    seekSeconds: number;
    clickToPause: boolean;
    doubleClickFullscreen: boolean;
    wheelVolume: boolean;
    controlsHideSeconds: number;
    pauseWhenHidden: boolean;
    reduceMotion: boolean;
    homeRows: HomeRows;
    // Not among the defaults: read by the core, or earlier forms read only when loading.
    mediaDir?: string;
    tmdb?: boolean;
    cinemeta?: boolean;
    // Keys of newer pages (or other devices) stay in the object and are saved back.
    [other: string]: unknown;
}

export const DEFAULT_SETTINGS: Settings = {
    theme: 'default',
    accent: '#2f66f5',
    language: 'en',
    timeFormat: '24h',
    liveLayout: 'classic',
    showChannelNumbers: true,
    autoSyncHours: 24,
    epgSyncHours: 12,
    deviceName: '',
    streamFormat: 'ts',
    subtitleSize: 100,
    bufferSeconds: 30,
    hwdec: true,
    startupPage: 'home',
    alwaysOnTop: false,
    showAdult: false,
    uiScale: 1,
    sidebarExpanded: false,
    paneSizes: {},
    metaSource: 'off',
    tmdbKeyMode: 'builtin',
    tmdbKey: '',
    askVersion: true,
    versionTag: null,
    subStyle: DEFAULT_SUB_STYLE,
    subAuto: 'off',
    subLang: '',
    audioLang: '',
    osLang: '',
    backupEnabled: true,
    backupAuto: true,
    backupExclude: [],
    miniPlayer: true,
    upNextSeconds: 10,
    seekSeconds: 10,
    clickToPause: true,
    doubleClickFullscreen: true,
    wheelVolume: true,
    controlsHideSeconds: 3.5,
    pauseWhenHidden: false,
    reduceMotion: false,
    homeRows: DEFAULT_HOME_ROWS
};

// Accents that earlier versions used as their default; shown and saved as today's default.
const EARLIER_DEFAULT_ACCENTS = ['#7c5cff', '#7b5bf5'];

type Stored = Record<string, unknown>;

function isObject(value: unknown): value is Stored {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The settings object made from the stored one (anything but an object counts as none)
// and the language to use when it names none. Nothing here is written back: the changes
// reach the stored object with the next save.
export function mergeStoredSettings(stored: unknown, systemLanguage: () => string): Settings {
    const saved = isObject(stored) ? stored : null;
    const settings: Settings = { ...DEFAULT_SETTINGS, ...(saved ?? {}) } as Settings;

    settings.homeRows = { ...DEFAULT_HOME_ROWS, ...(isObject(saved?.homeRows) ? saved.homeRows : {}) };

    if (saved && !saved.metaSource && (saved.tmdb === true || saved.cinemeta === true))
        settings.metaSource = saved.tmdb === true ? 'tmdb' : 'cinemeta';

    if (!saved?.language) settings.language = systemLanguage();

    if (typeof saved?.accent === 'string' && EARLIER_DEFAULT_ACCENTS.includes(saved.accent))
        settings.accent = DEFAULT_SETTINGS.accent;

    // A style without a size (or with 0) takes the size the earlier single setting held.
    const savedStyle = isObject(saved?.subStyle) ? saved.subStyle : {};
    const subStyle = { ...DEFAULT_SUB_STYLE, ...savedStyle } as SubStyle;
    const earlierSize = saved?.subtitleSize;
    if (typeof earlierSize === 'number' && earlierSize !== 0 && !savedStyle.size) subStyle.size = earlierSize;
    settings.subStyle = subStyle;

    if (!settings.subLang) settings.subLang = String(settings.language ?? '').split('-')[0] || 'en';
    return settings;
}
