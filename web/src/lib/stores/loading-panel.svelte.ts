// The loading panel's model: it follows the core's load states, opens for a load (as a
// dialog, or as a small bar over the playing video), shows the result, and starts the load the
// user queued meanwhile. A refresh that went well closes itself a moment later; a playlist's
// first load stays with its way in ("Start watching") until the user chooses.
import type { SyncProgress } from '$lib/commands/library';
import { translate } from '$lib/i18n/i18n.svelte';
import { retryText } from '$lib/library/load-steps';
import { app } from './app.svelte';
import { playlistsApi, syncApi } from './library-api';
import { player } from './player.svelte';
import { showError, toasts } from './toasts.svelte';

export type PanelResult =
    | { kind: 'done'; live: number; vod: number; series: number }
    | { kind: 'error'; message: string };

const UPDATE_CLOSE_MS = 3500;
const GUIDE_TOAST_MS = 6000;

const num = (value: unknown) => (typeof value === 'number' ? value : 0);

class LoadingPanel {
    open = $state(false);
    mode = $state<'full' | 'pill'>('full');
    playlistId = $state<number | null>(null);
    first = $state(false);
    retry = $state<string | null>(null);
    result = $state.raw<PanelResult | null>(null);
    // The name of a playlist the page has not listed yet, read when its load opens.
    unlistedName = $state<string | null>(null);

    // The playlist of a load the user stopped, whose remaining states are not shown.
    stoppedId: number | null = null;
    guideWatchId: number | null = null;
    #timer: ReturnType<typeof setTimeout> | undefined;
    // Where the page goes; the layout hands over the router's own.
    navigate: (path: string) => void = () => {};

    get playlist() {
        return app.playlists.find((playlist) => playlist.id === this.playlistId) ?? null;
    }

    get name(): string {
        return this.playlist?.name ?? this.unlistedName ?? translate('syncui.playlist');
    }

    onSync(state: SyncProgress) {
        const id = typeof state.playlistId === 'number' ? state.playlistId : null;
        if (id !== null && id === this.stoppedId) {
            if (state.status === 'syncing') return;
            this.stoppedId = null;
        }
        if (state.status === 'syncing' && id !== null) {
            // A playlist is often loaded twice in a row when it is added (the page and the
            // core's due check both start it): its first load's welcome stays up meanwhile.
            if (this.#showsFirstResult(id)) return;
            if (!this.open || this.playlistId !== id || this.result) this.#openFor(id);
            this.retry = retryText(state.phase);
            return;
        }
        if (state.status !== 'done' && state.status !== 'error') return;
        if (this.open && !this.result && id === this.playlistId) {
            if (state.status === 'error') {
                this.result = { kind: 'error', message: typeof state.message === 'string' ? state.message : '' };
                this.mode = 'full';
                if (app.openAfterLoad === id) app.openAfterLoad = null;
            } else {
                this.result = { kind: 'done', live: num(state.live), vod: num(state.vod), series: num(state.series) };
                if (state.guide === true) {
                    this.guideWatchId = id;
                    toasts.show(translate('syncui.guide_background'), 'info', GUIDE_TOAST_MS);
                }
                if (!this.first) this.#timer = setTimeout(() => this.close(), UPDATE_CLOSE_MS);
                if (id !== null && app.openAfterLoad === id) {
                    app.openAfterLoad = null;
                    void app
                        .setActive(id)
                        .then(() => this.navigate('/'))
                        .catch(showError);
                }
            }
        }
        const queued = app.openAfterLoad;
        if (queued !== null && queued !== id) void app.startLoad(queued);
    }

    onEpg(state: { status: string; playlistId?: unknown; message?: unknown }) {
        if (this.guideWatchId === null || state.playlistId !== this.guideWatchId) return;
        if (state.status === 'syncing') return;
        if (state.status === 'error') toasts.show(translate('syncui.guide_failed'), 'error', GUIDE_TOAST_MS);
        this.guideWatchId = null;
    }

    #showsFirstResult(id: number): boolean {
        return this.open && this.first && this.playlistId === id && this.result?.kind === 'done';
    }

    #openFor(id: number) {
        clearTimeout(this.#timer);
        this.playlistId = id;
        this.result = null;
        this.retry = null;
        this.first = !this.playlist?.lastSynced;
        this.mode = (player.view === 'fullscreen' || player.pip) && app.showLoading === 0 ? 'pill' : 'full';
        this.open = true;
        this.unlistedName = null;
        // A playlist added elsewhere (another device, the core) is not in the page's list yet;
        // its name is read now, to show while it loads. Only the name: the page's own list (and
        // the active playlist it decides) is read again when the load has ended, as it was
        // before, lest a list read mid-load start the playlist's load a second time.
        if (!this.playlist) void this.#readName(id);
    }

    async #readName(id: number) {
        try {
            const listed = (await playlistsApi.list()).find((playlist) => playlist.id === id);
            if (listed && this.playlistId === id) this.unlistedName = listed.name;
        } catch {
            // The general name stays.
        }
    }

    close() {
        clearTimeout(this.#timer);
        this.open = false;
        this.result = null;
        this.retry = null;
    }

    // The way in after a first load: the loaded playlist becomes the one in use, and the page
    // opens its content, Home where it has films or series, else Live TV (or Live TV when
    // asked for it).
    async startWatching(where: 'content' | 'live' = 'content') {
        const id = this.playlistId;
        const result = this.result;
        this.close();
        if (id === null) return;
        const titles = result?.kind === 'done' && (result.vod > 0 || result.series > 0);
        try {
            await app.setActive(id);
        } catch (error) {
            showError(error);
            return;
        }
        this.navigate(where === 'content' && titles ? '/' : '/live');
    }

    // The backdrop and the back action: a result is dismissed, a running load steps aside.
    dismiss() {
        if (this.result) this.close();
        else this.mode = 'pill';
    }

    async stop() {
        const id = this.playlistId;
        if (id === null) return;
        const name = this.name;
        if (app.openAfterLoad === id) app.openAfterLoad = null;
        this.stoppedId = id;
        this.close();
        toasts.show(translate('syncui.stopped', { name }));
        try {
            await syncApi.cancel();
        } catch (error) {
            showError(error);
        }
    }

    async retryLoad() {
        const id = this.playlistId;
        if (id === null) return;
        this.result = null;
        try {
            await syncApi.start(id);
        } catch (error) {
            showError(error);
        }
    }
}

export const loadingPanel = new LoadingPanel();
