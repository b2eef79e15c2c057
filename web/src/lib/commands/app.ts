// Commands of the application shell: what the running shell offers, the media state for the
// desktop's media controls, the window requests of picture-in-picture and the title bar,
// and web links. The crash reports and the log folder are in diagnostics.ts.

export interface ShellCapabilities {
    // Ctrl+, in the window sends menu://settings.
    settingsMenu: boolean;
    // The desktop's media controls take media_session and send media://command.
    mediaSession: boolean;
}

export interface MediaState {
    active: boolean;
    playing: boolean;
    title: string;
    subtitle?: string;
    duration?: number;
    position?: number;
    live?: boolean;
    video?: boolean;
    tick?: number;
}

export interface AppCommands {
    shell_capabilities: { args: undefined; answer: ShellCapabilities };
    media_session: { args: { state: MediaState }; answer: null };
    window_set_aspect: { args: { ratio: number | null }; answer: null };
    window_overlay_title_bar: { args: undefined; answer: null };
    window_traffic_lights: { args: { visible: boolean }; answer: null };
    open_external: { args: { url: string }; answer: null };
}
