// The page's own window ("main"): the changes the page asks of it. The shell carries them out
// on its main thread; a change that fails is shown, and the page goes on as it is.
import { invoke } from '$lib/bridge';
import { showError } from './toasts.svelte';

const LABEL = 'main';

class AppWindowStore {
    startDragging() {
        return this.#change(invoke('plugin:window|start_dragging', { label: LABEL }));
    }

    toggleMaximize() {
        return this.#change(invoke('plugin:window|toggle_maximize', { label: LABEL }));
    }

    // Not reported when it fails: the window simply stays as it is.
    async setAlwaysOnTop(value: boolean) {
        await invoke('plugin:window|set_always_on_top', { label: LABEL, value }).catch(() => {});
    }

    // False when the question fails: the page then treats the window as shown.
    async isMinimized(): Promise<boolean> {
        try {
            return await invoke('plugin:window|is_minimized', { label: LABEL });
        } catch {
            return false;
        }
    }

    // The native title bar and dialogs follow the page's theme.
    setTheme(value: 'light' | 'dark') {
        return this.#change(invoke('plugin:window|set_theme', { label: LABEL, value }));
    }

    async #change(call: Promise<null>) {
        try {
            await call;
        } catch (error) {
            showError(error);
        }
    }
}

export const appWindow = new AppWindowStore();
