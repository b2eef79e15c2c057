// Pauses playback while the window is hidden or minimised (setting `pauseWhenHidden`) and
// resumes it when the window is back, but only a pause made here: a pause the user made
// before hiding is never undone.
import { app } from '$lib/stores/app.svelte';
import { player } from '$lib/stores/player.svelte';
import { appWindow } from '$lib/stores/window.svelte';

const POLL_MS = 1000;

class HiddenPause {
    windowVisible = $state(true);
    #pausedByHiding = false;
    #poll: ReturnType<typeof setInterval> | null = null;

    onVisibilityChange(visible: boolean) {
        this.windowVisible = visible;
        if (visible) this.resume();
        else this.pause();
    }

    pause() {
        const { now, paused, pip } = player;
        if (!app.settings.pauseWhenHidden || now === null || paused || pip) return;
        player.togglePause();
        this.#pausedByHiding = true;
        // A minimised window may stay "visible" to the document, so only a poll sees it return.
        this.#poll ??= setInterval(async () => {
            if (!(await isHidden())) this.resume();
        }, POLL_MS);
    }

    resume() {
        if (!this.#pausedByHiding) return;
        this.#pausedByHiding = false;
        this.stop();
        if (player.now !== null && player.paused) player.togglePause();
    }

    stop() {
        if (this.#poll !== null) clearInterval(this.#poll);
        this.#poll = null;
    }
}

async function isHidden(): Promise<boolean> {
    return document.visibilityState !== 'visible' || (await appWindow.isMinimized());
}

export const hiddenPause = new HiddenPause();
