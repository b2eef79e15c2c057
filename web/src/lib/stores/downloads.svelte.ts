// The page's one list of downloads, shared by the Downloads tab, the download pill and the
// details pages: loaded on first use and reloaded on every "downloads://changed" for the
// rest of the page's life. It also decides when the pill shows: from a queued download on,
// until 6 s after a reload finds nothing active any more; a failure among the downloads it
// covered keeps it until the user closes it.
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
    // The downloads the pill speaks for: those queued through `add` and those active while it
    // shows.
    #covered = $state.raw<ReadonlySet<number>>(new Set());
    // Failed downloads among those: the pill says so instead of "finished".
    failed = $derived(this.list.filter((row) => row.state === 'FAILED' && this.#covered.has(row.id)));
    // Reloads overlap while a transfer reports progress: only the newest answer counts, and
    // only it may decide about the pill (an older one shows the list from before an add).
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
        if (ticket !== this.#latest || !this.pill) return;
        this.#cover(this.active.map((row) => row.id));
        if (this.active.length > 0 || this.failed.length > 0) {
            this.#cancelHide();
        } else if (this.hideTimer === null) {
            this.hideTimer = setTimeout(() => {
                this.hideTimer = null;
                this.#hide();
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
        const ids: number[] = [];
        for (const item of items) ids.push(await downloadAdd(item));
        this.#cancelHide();
        if (!this.pill) this.#covered = new Set();
        this.#cover(ids);
        this.pill = true;
        await this.refresh();
        return items.length;
    }

    close() {
        this.#cancelHide();
        this.#hide();
    }

    #hide() {
        this.pill = false;
        this.#covered = new Set();
    }

    #cover(ids: number[]) {
        if (ids.every((id) => this.#covered.has(id))) return;
        this.#covered = new Set([...this.#covered, ...ids]);
    }

    #cancelHide() {
        if (this.hideTimer !== null) clearTimeout(this.hideTimer);
        this.hideTimer = null;
    }
}

export const downloadStore = new DownloadStore();
