// The player controller's state that the frame reads (title bar, toasts, shell). The
// controller itself (players, loading, picture-in-picture) fills these fields in.
class PlayerController {
    // "windowed", "fullscreen" (the video fills the window) or "mini".
    view = $state<'windowed' | 'fullscreen' | 'mini'>('windowed');
    pip = $state(false);
    isFullscreenWindow = $state(false);
    controlsVisible = $state(true);
    ready = $state(false);
    // What is loaded (null: nothing) and whether it is paused.
    now = $state<unknown>(null);
    paused = $state(false);

    // Creates the main player at the window's rectangle. Never rejects: a player that cannot
    // be made leaves `ready` false and the page runs without playback.
    async init() {
        // TODO: create the main player once the controller is built; until then the frame
        // paints its own background (no surface).
    }

    togglePause() {
        // TODO: pause or resume the main player once the controller is built.
    }

    exitPip() {
        // TODO: leave picture-in-picture once the controller is built.
    }

    setWindowFullscreen(on: boolean) {
        // TODO: once the controller is built, it also follows the window's full screen state.
        this.isFullscreenWindow = on;
    }

    // Leaves the full view for the windowed (or mini) player.
    minimize() {
        this.view = 'windowed';
    }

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
