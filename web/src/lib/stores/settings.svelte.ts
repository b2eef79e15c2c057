// The page's settings object (stored by the core under "app"). Loading merges it with the
// defaults; every change goes through updateSettings, which applies the look at once and
// saves the whole object.
import { invoke } from '$lib/bridge';
import { setLanguage, systemLanguage } from '$lib/i18n/i18n.svelte';
// The controller itself: it reads the settings too, and a re-export between two modules that
// need each other would split them across chunks in the wrong order.
import { player } from '$lib/player/controller.svelte';
import { DEFAULT_SETTINGS, mergeStoredSettings, type Settings } from '$lib/settings/defaults';
import { applyReduceMotion, applyTheme, applyUiScale } from '$lib/theme/theme';
import { appWindow } from './window.svelte';

function applyLook(settings: Settings) {
    applyTheme(settings.theme, settings.accent);
    // Not awaited: the page keeps its look whatever the window answers.
    appWindow.setTheme(settings.theme === 'light' ? 'light' : 'dark');
    applyUiScale(settings.uiScale);
    applyReduceMotion(!!settings.reduceMotion);
}

class SettingsStore {
    current = $state.raw<Settings>({ ...DEFAULT_SETTINGS });

    async loadSettings() {
        const stored = await invoke('settings_get', { key: 'app' });
        const settings = mergeStoredSettings(stored, systemLanguage);
        this.current = settings;
        applyLook(settings);
        await setLanguage(settings.language);
    }

    #saving: Promise<unknown> = Promise.resolve();

    async updateSettings(patch: Partial<Settings>) {
        if (patch.subStyle) patch = { ...patch, subtitleSize: patch.subStyle.size };
        // Merged before the first wait, so overlapping calls lose no change in memory; each
        // save carries the object as it stood at its own call.
        const settings: Settings = { ...this.current, ...patch };
        this.current = settings;
        applyLook(settings);
        if (patch.language) await setLanguage(patch.language);
        // Saves go out one after another in call order: two at once could be stored the other
        // way round, and the older object would undo the newer change on disk.
        const save = this.#saving.then(() => invoke('settings_set', { key: 'app', value: settings }));
        this.#saving = save.catch(() => {});
        await save;
        player.applyBackground();
        if (patch.subStyle) player.applySubStyle();
    }
}

export const settings = new SettingsStore();
