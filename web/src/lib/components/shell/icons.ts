// The icon catalogue: each name of the page maps to Ionicons 7.4.0 glyphs (outline, and a
// filled one for the sidebar entries). The SVG files are inlined at build time.
import g_home_outline from 'ionicons/dist/svg/home-outline.svg?raw';
import g_home from 'ionicons/dist/svg/home.svg?raw';
import g_radio_outline from 'ionicons/dist/svg/radio-outline.svg?raw';
import g_radio from 'ionicons/dist/svg/radio.svg?raw';
import g_film_outline from 'ionicons/dist/svg/film-outline.svg?raw';
import g_film from 'ionicons/dist/svg/film.svg?raw';
import g_albums_outline from 'ionicons/dist/svg/albums-outline.svg?raw';
import g_albums from 'ionicons/dist/svg/albums.svg?raw';
import g_calendar_clear_outline from 'ionicons/dist/svg/calendar-clear-outline.svg?raw';
import g_calendar_clear from 'ionicons/dist/svg/calendar-clear.svg?raw';
import g_apps_outline from 'ionicons/dist/svg/apps-outline.svg?raw';
import g_apps from 'ionicons/dist/svg/apps.svg?raw';
import g_recording_outline from 'ionicons/dist/svg/recording-outline.svg?raw';
import g_recording from 'ionicons/dist/svg/recording.svg?raw';
import g_layers_outline from 'ionicons/dist/svg/layers-outline.svg?raw';
import g_layers from 'ionicons/dist/svg/layers.svg?raw';
import g_settings_outline from 'ionicons/dist/svg/settings-outline.svg?raw';
import g_settings from 'ionicons/dist/svg/settings.svg?raw';
import g_search_outline from 'ionicons/dist/svg/search-outline.svg?raw';
import g_git_compare_outline from 'ionicons/dist/svg/git-compare-outline.svg?raw';
import g_folder_outline from 'ionicons/dist/svg/folder-outline.svg?raw';
import g_videocam_outline from 'ionicons/dist/svg/videocam-outline.svg?raw';
import g_play from 'ionicons/dist/svg/play.svg?raw';
import g_pause from 'ionicons/dist/svg/pause.svg?raw';
import g_stop from 'ionicons/dist/svg/stop.svg?raw';
import g_play_back from 'ionicons/dist/svg/play-back.svg?raw';
import g_play_forward from 'ionicons/dist/svg/play-forward.svg?raw';
import g_play_skip_forward from 'ionicons/dist/svg/play-skip-forward.svg?raw';
import g_radio_button_on from 'ionicons/dist/svg/radio-button-on.svg?raw';
import g_chevron_back_outline from 'ionicons/dist/svg/chevron-back-outline.svg?raw';
import g_chevron_forward_outline from 'ionicons/dist/svg/chevron-forward-outline.svg?raw';
import g_chevron_up_outline from 'ionicons/dist/svg/chevron-up-outline.svg?raw';
import g_chevron_down_outline from 'ionicons/dist/svg/chevron-down-outline.svg?raw';
import g_chevron_collapse_outline from 'ionicons/dist/svg/chevron-collapse-outline.svg?raw';
import g_chevron_expand_outline from 'ionicons/dist/svg/chevron-expand-outline.svg?raw';
import g_download_outline from 'ionicons/dist/svg/download-outline.svg?raw';
import g_volume_high_outline from 'ionicons/dist/svg/volume-high-outline.svg?raw';
import g_volume_mute_outline from 'ionicons/dist/svg/volume-mute-outline.svg?raw';
import g_expand_outline from 'ionicons/dist/svg/expand-outline.svg?raw';
import g_contract_outline from 'ionicons/dist/svg/contract-outline.svg?raw';
import g_close_outline from 'ionicons/dist/svg/close-outline.svg?raw';
import g_heart_outline from 'ionicons/dist/svg/heart-outline.svg?raw';
import g_heart from 'ionicons/dist/svg/heart.svg?raw';
import g_star from 'ionicons/dist/svg/star.svg?raw';
import g_time_outline from 'ionicons/dist/svg/time-outline.svg?raw';
import g_refresh_circle_outline from 'ionicons/dist/svg/refresh-circle-outline.svg?raw';
import g_play_back_circle_outline from 'ionicons/dist/svg/play-back-circle-outline.svg?raw';
import g_chatbox_ellipses_outline from 'ionicons/dist/svg/chatbox-ellipses-outline.svg?raw';
import g_musical_notes_outline from 'ionicons/dist/svg/musical-notes-outline.svg?raw';
import g_speedometer_outline from 'ionicons/dist/svg/speedometer-outline.svg?raw';
import g_resize_outline from 'ionicons/dist/svg/resize-outline.svg?raw';
import g_grid_outline from 'ionicons/dist/svg/grid-outline.svg?raw';
import g_list_outline from 'ionicons/dist/svg/list-outline.svg?raw';
import g_add_outline from 'ionicons/dist/svg/add-outline.svg?raw';
import g_remove_outline from 'ionicons/dist/svg/remove-outline.svg?raw';
import g_checkmark_outline from 'ionicons/dist/svg/checkmark-outline.svg?raw';
import g_refresh_outline from 'ionicons/dist/svg/refresh-outline.svg?raw';
import g_create_outline from 'ionicons/dist/svg/create-outline.svg?raw';
import g_trash_outline from 'ionicons/dist/svg/trash-outline.svg?raw';
import g_lock_closed_outline from 'ionicons/dist/svg/lock-closed-outline.svg?raw';
import g_lock_open_outline from 'ionicons/dist/svg/lock-open-outline.svg?raw';
import g_eye_outline from 'ionicons/dist/svg/eye-outline.svg?raw';
import g_eye_off_outline from 'ionicons/dist/svg/eye-off-outline.svg?raw';
import g_information_circle_outline from 'ionicons/dist/svg/information-circle-outline.svg?raw';
import g_globe_outline from 'ionicons/dist/svg/globe-outline.svg?raw';
import g_warning_outline from 'ionicons/dist/svg/warning-outline.svg?raw';
import g_tv_outline from 'ionicons/dist/svg/tv-outline.svg?raw';
import g_keypad_outline from 'ionicons/dist/svg/keypad-outline.svg?raw';
import g_return_down_back_outline from 'ionicons/dist/svg/return-down-back-outline.svg?raw';
import g_browsers_outline from 'ionicons/dist/svg/browsers-outline.svg?raw';
import g_menu_outline from 'ionicons/dist/svg/menu-outline.svg?raw';
import g_reorder_three_outline from 'ionicons/dist/svg/reorder-three-outline.svg?raw';
import g_swap_vertical_outline from 'ionicons/dist/svg/swap-vertical-outline.svg?raw';
import g_filter_outline from 'ionicons/dist/svg/filter-outline.svg?raw';
import g_person_outline from 'ionicons/dist/svg/person-outline.svg?raw';
import g_sync_outline from 'ionicons/dist/svg/sync-outline.svg?raw';

export const ICONS = {
    home: { outline: g_home_outline, filled: g_home },
    live: { outline: g_radio_outline, filled: g_radio },
    movies: { outline: g_film_outline, filled: g_film },
    series: { outline: g_albums_outline, filled: g_albums },
    guide: { outline: g_calendar_clear_outline, filled: g_calendar_clear },
    multi: { outline: g_apps_outline, filled: g_apps },
    recordings: { outline: g_recording_outline, filled: g_recording },
    playlist: { outline: g_layers_outline, filled: g_layers },
    settings: { outline: g_settings_outline, filled: g_settings },
    search: { outline: g_search_outline, filled: null },
    sources: { outline: g_git_compare_outline, filled: null },
    folder: { outline: g_folder_outline, filled: null },
    video: { outline: g_videocam_outline, filled: null },
    play: { outline: g_play, filled: null },
    pause: { outline: g_pause, filled: null },
    stop: { outline: g_stop, filled: null },
    rewind: { outline: g_play_back, filled: null },
    fastforward: { outline: g_play_forward, filled: null },
    skipnext: { outline: g_play_skip_forward, filled: null },
    record: { outline: g_radio_button_on, filled: null },
    back: { outline: g_chevron_back_outline, filled: null },
    forward: { outline: g_chevron_forward_outline, filled: null },
    up: { outline: g_chevron_up_outline, filled: null },
    down: { outline: g_chevron_down_outline, filled: null },
    collapse: { outline: g_chevron_collapse_outline, filled: null },
    expand: { outline: g_chevron_expand_outline, filled: null },
    download: { outline: g_download_outline, filled: null },
    volume: { outline: g_volume_high_outline, filled: null },
    mute: { outline: g_volume_mute_outline, filled: null },
    fullscreen: { outline: g_expand_outline, filled: null },
    exitfullscreen: { outline: g_contract_outline, filled: null },
    close: { outline: g_close_outline, filled: null },
    heart: { outline: g_heart_outline, filled: null },
    heartfill: { outline: g_heart, filled: null },
    star: { outline: g_star, filled: null },
    clock: { outline: g_time_outline, filled: null },
    history: { outline: g_refresh_circle_outline, filled: null },
    catchup: { outline: g_play_back_circle_outline, filled: null },
    subtitles: { outline: g_chatbox_ellipses_outline, filled: null },
    audio: { outline: g_musical_notes_outline, filled: null },
    speed: { outline: g_speedometer_outline, filled: null },
    aspect: { outline: g_resize_outline, filled: null },
    grid: { outline: g_grid_outline, filled: null },
    list: { outline: g_list_outline, filled: null },
    plus: { outline: g_add_outline, filled: null },
    minus: { outline: g_remove_outline, filled: null },
    check: { outline: g_checkmark_outline, filled: null },
    refresh: { outline: g_refresh_outline, filled: null },
    edit: { outline: g_create_outline, filled: null },
    trash: { outline: g_trash_outline, filled: null },
    lock: { outline: g_lock_closed_outline, filled: null },
    unlock: { outline: g_lock_open_outline, filled: null },
    eye: { outline: g_eye_outline, filled: null },
    eyeoff: { outline: g_eye_off_outline, filled: null },
    info: { outline: g_information_circle_outline, filled: null },
    globe: { outline: g_globe_outline, filled: null },
    warning: { outline: g_warning_outline, filled: null },
    tv: { outline: g_tv_outline, filled: null },
    number: { outline: g_keypad_outline, filled: null },
    pipexit: { outline: g_return_down_back_outline, filled: null },
    pip: { outline: g_browsers_outline, filled: null },
    menu: { outline: g_menu_outline, filled: null },
    grip: { outline: g_reorder_three_outline, filled: null },
    sort: { outline: g_swap_vertical_outline, filled: null },
    filter: { outline: g_filter_outline, filled: null },
    user: { outline: g_person_outline, filled: null },
    sync: { outline: g_sync_outline, filled: null },
} as const satisfies Record<string, { outline: string; filled: string | null }>;

export type IconName = keyof typeof ICONS;

// The drawing inside a glyph file's <svg> element.
export function glyphBody(svg: string): string {
    return svg.replace(/^[\s\S]*?<svg[^>]*>/, '').replace(/<\/svg>\s*$/, '');
}
