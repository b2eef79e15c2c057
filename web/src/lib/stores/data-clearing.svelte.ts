// The Data settings: how many history entries and favourites the library holds, for the
// active playlist or all of them, and clearing one kind after the user confirmed.
import { errorText, invoke } from '$lib/bridge';
import { coreText } from '$lib/i18n/core-texts';
import type { DataCounts } from '$lib/commands/watch';
import { formatNumber } from '$lib/i18n/format';
import { translate, translateCount } from '$lib/i18n/i18n.svelte';
import { toasts } from './toasts.svelte';

export type DataKind = 'history' | 'channels' | 'fav_live' | 'fav_vod' | 'fav_series' | 'favorites';

export interface Pending {
    what: DataKind;
    label: string;
    count: number;
}

class DataClearing {
    counts = $state.raw<DataCounts | null>(null);
    pending = $state.raw<Pending | null>(null);
    busy = $state(false);
    #ticket = 0;

    async loadCounts(playlistId: number | null) {
        const ticket = ++this.#ticket;
        try {
            const counts = await invoke('data_counts', { playlistId });
            if (ticket === this.#ticket) this.counts = counts;
        } catch {
            if (ticket === this.#ticket) this.counts = null;
        }
    }

    // Clears what the dialog asks for, once however often it is confirmed.
    async confirm(playlistId: number | null) {
        const pending = this.pending;
        if (!pending || this.busy) return;
        this.busy = true;
        try {
            const cleared = await invoke('data_clear', { what: pending.what, playlistId });
            // The counts first, so the toast never stands beside the old numbers.
            await this.loadCounts(playlistId);
            toasts.show(translateCount('data.cleared', cleared, { n: formatNumber(cleared) }), 'success');
        } catch (error) {
            toasts.show(coreText(errorText(error)), 'error');
        } finally {
            this.busy = false;
            this.pending = null;
        }
    }
}

export const dataClearing = new DataClearing();
