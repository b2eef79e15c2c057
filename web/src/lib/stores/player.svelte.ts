// The player controller's state that the frame reads (title bar, toasts, shell). The
// controller itself (players, loading, picture-in-picture) fills these fields in.
class PlayerController {
    // "windowed", "fullscreen" (the video fills the window) or "mini".
    view = $state<'windowed' | 'fullscreen' | 'mini'>('windowed');
    pip = $state(false);
    isFullscreenWindow = $state(false);
    controlsVisible = $state(true);
    ready = $state(false);

    // Gives the native player the background colour of the current theme.
    applyBackground() {
        // TODO: set once the native player exists; nothing is drawn behind the page yet.
    }

    // Re-applies the subtitle look after a settings change.
    applySubStyle() {
        // TODO: set once the native player exists; there are no subtitles to restyle yet.
    }
}

export const player = new PlayerController();
