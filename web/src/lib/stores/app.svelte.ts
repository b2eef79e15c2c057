// The page as a whole: start-up, and the settings every screen reads (`app.settings`, owned
// by the settings store).
import { errorText } from '$lib/bridge';
import { playlists } from './playlists.svelte';
import { settings } from './settings.svelte';

class AppStore {
    ready = $state(false);
    // Why start-up failed, in the core's words. The page cannot work without its settings,
    // so this takes the whole content area rather than a toast.
    fatal = $state<string | null>(null);

    get settings() {
        return settings.current;
    }

    async init() {
        try {
            await settings.loadSettings();
            await playlists.load();
            this.ready = true;
        } catch (error) {
            this.fatal = errorText(error);
        }
    }
}

export const app = new AppStore();
