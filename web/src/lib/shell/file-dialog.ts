// What the native file chooser shows, worded by the page: the core's dialog would otherwise
// speak the system's language, not the page's. Texts are read when a dialog opens, so a
// language change applies to the next one.
import type { DialogOpenOptions } from '$lib/commands/shell';
import { translate } from '$lib/i18n/i18n.svelte';

// The subtitle formats the player takes, by their usual file endings.
const SUBTITLE_EXTENSIONS = ['srt', 'ass', 'ssa', 'vtt', 'sub', 'sup', 'ttml'];
const PLAYLIST_EXTENSIONS = ['m3u', 'm3u8', 'txt'];

export function subtitleFileDialog(): DialogOpenOptions {
    return {
        multiple: false,
        title: translate('files.subtitle_title'),
        acceptLabel: translate('files.open'),
        cancelLabel: translate('common.cancel'),
        filters: [{ name: translate('files.subtitles'), extensions: SUBTITLE_EXTENSIONS }]
    };
}

export function playlistFileDialog(): DialogOpenOptions {
    return {
        multiple: false,
        directory: false,
        title: translate('files.playlist_title'),
        acceptLabel: translate('files.open'),
        cancelLabel: translate('common.cancel'),
        filters: [{ name: translate('files.playlists'), extensions: PLAYLIST_EXTENSIONS }]
    };
}
