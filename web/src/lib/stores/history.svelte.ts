// What the user watched last in the active playlist: loading it, removing an entry (a
// series with every row of it) and clearing it all.
import { errorText, invoke } from '$lib/bridge';
import { coreText } from '$lib/i18n/core-texts';
import type { ContinueEntry } from '$lib/commands/watch';
import { app } from './app.svelte';
import { toasts } from './toasts.svelte';

const LIMIT = 200;
const CLEAR_ERROR_MS = 6000;

class HistoryStore {
    entries = $state.raw<ContinueEntry[]>([]);
    #ticket = 0;

    // Failures keep what the screen showed.
    async load() {
        const playlistId = app.activeId;
        if (playlistId === null) return;
        const ticket = ++this.#ticket;
        try {
            const entries = await invoke('watch_continue', { playlistId, limit: LIMIT, mediaOnly: false });
            if (ticket === this.#ticket) this.entries = entries;
        } catch {
            // Kept as it was.
        }
    }

    async remove(entry: ContinueEntry) {
        try {
            if (entry.series) {
                const rows = await invoke('watch_series_history', { seriesId: entry.series.id });
                for (const row of rows) await invoke('watch_delete', { id: row.id });
            } else {
                await invoke('watch_delete', { id: entry.history.id });
            }
        } catch {
            // Not reported; the reload shows what is left.
        }
        await this.load();
    }

    async clearAll() {
        try {
            await invoke('watch_clear', { kind: null });
        } catch (error) {
            toasts.show(coreText(errorText(error)), 'error', CLEAR_ERROR_MS);
        }
        await this.load();
    }
}

export const watchHistory = new HistoryStore();

// How far an entry was watched, in percent.
export function progressOf(entry: ContinueEntry): number {
    const { progressMs, durationMs } = entry.history;
    return durationMs > 0 ? (progressMs / durationMs) * 100 : 0;
}
