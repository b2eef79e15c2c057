// The page as a whole: start-up, and the settings every screen reads (`app.settings`, owned
// by the settings store).
import { errorText, invoke } from '$lib/bridge';
import type { ShellCapabilities } from '$lib/commands/app';
import { playlists } from './playlists.svelte';
import { settings } from './settings.svelte';

class AppStore {
    ready = $state(false);
    // Why start-up failed, in the core's words. The page cannot work without its settings,
    // so this takes the whole content area rather than a toast.
    fatal = $state<string | null>(null);

    // What the running shell offers beyond the page; nothing until it has answered, and
    // nothing without a window.
    capabilities = $state<ShellCapabilities>({ settingsMenu: false, mediaSession: false });

    get settings() {
        return settings.current;
    }

    async loadCapabilities(): Promise<ShellCapabilities> {
        try {
            this.capabilities = await invoke('shell_capabilities');
        } catch {
            // A shell that cannot say offers nothing more.
        }
        return this.capabilities;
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
