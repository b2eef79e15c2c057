// The page's one list of downloads, shared by the Downloads tab, the download pill and the
// details pages: loaded on first use and reloaded on every "downloads://changed" for the
// rest of the page's life. It also decides when the pill shows: from a queued download on,
// until 6 s after a reload finds nothing active any more.
import {
    downloadAdd,
    downloadsList,
    onDownloadsChanged,
    type DownloadKind,
    type DownloadRow,
    type NewDownload
} from '$lib/commands/downloads';
import { findDownload, isActive, percentOf } from '$lib/recordings/downloads-view';

export const PILL_HIDE_MS = 6000;

export class DownloadStore {
    list = $state.raw<DownloadRow[]>([]);
    pill = $state(false);
    started = false;
    hideTimer: ReturnType<typeof setTimeout> | null = null;
    // In the worker's order: oldest first.
    active = $derived(this.list.filter(isActive).sort((a, b) => a.createdAt - b.createdAt));
    // Reloads overlap while a transfer reports progress: only the newest answer counts.
    #latest = 0;

    start() {
        if (this.started) return;
        this.started = true;
        void this.refresh();
        void onDownloadsChanged(() => void this.refresh()).catch(() => {});
    }

    async refresh() {
        const ticket = ++this.#latest;
        try {
            const rows = await downloadsList();
            if (ticket === this.#latest) this.list = rows;
        } catch {
            // The list stays as it was.
        }
        if (this.pill && this.active.length === 0 && this.hideTimer === null) {
            this.hideTimer = setTimeout(() => {
                this.hideTimer = null;
                this.pill = false;
            }, PILL_HIDE_MS);
        }
    }

    find(kind: DownloadKind, refId: number, episodeId: string | null = null): DownloadRow | null {
        return findDownload(this.list, kind, refId, episodeId);
    }

    pct(row: DownloadRow): number {
        return percentOf(row);
    }

    // Queues the items one after the other; the first refusal stops the rest and rejects.
    // Answers how many were sent.
    async add(items: NewDownload[]): Promise<number> {
        this.start();
        for (const item of items) await downloadAdd(item);
        this.#cancelHide();
        this.pill = true;
        await this.refresh();
        return items.length;
    }

    close() {
        this.#cancelHide();
        this.pill = false;
    }

    #cancelHide() {
        if (this.hideTimer !== null) clearTimeout(this.hideTimer);
        this.hideTimer = null;
    }
}

export const downloadStore = new DownloadStore();
