// The page as a whole: start-up, the settings every screen reads (`app.settings`, owned by
// the settings store), and the library's page-wide state: the playlists, the active one
// and its preferences, the progress of loads, and the category names last seen per kind.
import { errorText, invoke } from '$lib/bridge';
import { translate } from '$lib/i18n/i18n.svelte';
import type { ShellCapabilities } from '$lib/commands/app';
import type { DeviceIdentity } from '$lib/commands/account';
import type { Json } from '$lib/commands/json';
import type { PlaylistRow, SyncProgress } from '$lib/commands/library';
import { accountApi, playlistsApi, settingsApi, syncApi, syncDevicesApi } from './library-api';
import { player } from './player.svelte';
import { settings } from './settings.svelte';
import { toasts } from './toasts.svelte';

export type Playlist = PlaylistRow;
export type GroupKind = 'live' | 'vod' | 'series';

const ACTIVE_KEY = 'activePlaylistId';
const DEMO_URL = 'vexa://demo';
const LOAD_ATTEMPTS = 20;
const LOAD_RETRY_MS = 300;

const ADULT_NAME = /(^|[^a-z])(adult|adults|xxx|porn|porno|18\+|\+18|erotic|erotik|sex)([^a-z]|$)/i;

export function isAdultName(name: string): boolean {
    return ADULT_NAME.test(name);
}

// The playlist of the built-in demo catalogue.
export const isDemoPlaylist = (playlist: Playlist | null | undefined) => playlist?.url === DEMO_URL;

// The playlists a user picks from: the demo playlist only while it is the only one.
export function shownPlaylistsOf(playlists: Playlist[]): Playlist[] {
    const others = playlists.filter((playlist) => playlist.url !== DEMO_URL);
    return others.length ? others : playlists;
}

const asNames = (value: Json | undefined): string[] =>
    Array.isArray(value) ? value.filter((name): name is string => typeof name === 'string') : [];

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// The values of settled promises, or the first failure among them.
function firstFailure<T extends readonly unknown[]>(results: { [K in keyof T]: PromiseSettledResult<T[K]> }): T {
    const failed = results.find((result): result is PromiseRejectedResult => result.status === 'rejected');
    if (failed) throw failed.reason;
    return results.map((result) => (result as PromiseFulfilledResult<unknown>).value) as unknown as T;
}

class AppStore {
    ready = $state(false);
    // Why start-up failed, in the core's words. The page cannot work without its settings,
    // so this takes the whole content area rather than a toast.
    fatal = $state<string | null>(null);

    // What the running shell offers beyond the page; nothing until it has answered, and
    // nothing without a window.
    capabilities = $state<ShellCapabilities>({ settingsMenu: false, mediaSession: false });

    playlists = $state.raw<Playlist[]>([]);
    activeId = $state<number | null>(null);
    sync = $state.raw<SyncProgress>({ status: 'idle' });
    epg = $state.raw<{ status: string; [other: string]: Json | undefined }>({ status: 'idle' });
    // The device account's identity, read at start-up and after a key reset.
    identity = $state.raw<DeviceIdentity | null>(null);
    unlocked = $state.raw<Set<number>>(new Set());
    pins = $state.raw<Record<number, string>>({});
    prefs = $state.raw<Record<string, Json>>({});
    remoteVersion = $state(0);
    openAfterLoad = $state<number | null>(null);
    showLoading = $state(0);
    knownGroups = $state.raw<Record<GroupKind, string[]>>({ live: [], vod: [], series: [] });

    shownPlaylists = $derived(shownPlaylistsOf(this.playlists));
    active = $derived(this.playlists.find((playlist) => playlist.id === this.activeId) ?? null);

    #subscribed = false;
    #prefsTicket = 0;
    // The playlist whose last load failed: refreshing the list after the failure must not
    // start it again (a dead address would load for ever). Its next started load clears it.
    #failedId: number | null = null;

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

    // `activeKnown` hears the active playlist as soon as it is chosen, before its preferences
    // are read: the first screen's reads can go out beside them.
    // `loadsAfter`, where given, holds the start's loads back until it settles.
    async init(activeKnown?: (playlistId: number) => void, loadsAfter?: Promise<unknown>) {
        try {
            // The reads that depend on nothing else go out together; a failure is reported as
            // the first of them in this order, as one after another would have.
            const [, , stored, sync] = firstFailure(
                await Promise.allSettled([
                    settings.loadSettings(),
                    this.refreshPlaylists(),
                    settingsApi.get(ACTIVE_KEY),
                    syncApi.state()
                ] as const)
            );
            const shown = this.shownPlaylists;
            const kept = shown.some((playlist) => playlist.id === stored);
            this.activeId = kept ? (stored as number) : (shown[0]?.id ?? null);
            if (this.activeId !== null) activeKnown?.(this.activeId);
            if (!kept && this.activeId !== null) await settingsApi.set(ACTIVE_KEY, this.activeId);
            if (this.activeId !== null) await this.loadPrefs();
            this.sync = sync ?? { status: 'idle' };
            await this.#subscribe();
            this.ready = true;
            if (loadsAfter) void loadsAfter.then(() => this.#startLoads());
            else this.#startLoads();
        } catch (error) {
            this.fatal = errorText(error);
        }
    }

    // The loads the start asks for: the active playlist's first load and the core's check of
    // the loads that are due.
    #startLoads() {
        void this.loadIfNeeded();
        syncApi.checkDue().catch(() => {});
    }

    async #subscribe() {
        if (this.#subscribed) return;
        this.#subscribed = true;
        await syncApi.onState((state) => {
            this.sync = state;
            if (state.status === 'error') this.#failedId = state.playlistId ?? null;
            else if (state.status === 'syncing' && state.playlistId === this.#failedId) this.#failedId = null;
            if (state.status === 'done' || state.status === 'error')
                void this.refreshPlaylists()
                    .then(() => this.loadPrefs())
                    .catch(() => {});
        });
        await syncApi.onEpgState((state) => {
            this.epg = state;
            if (state.status === 'done' && typeof state.programs === 'number' && state.programs > 0)
                toasts.show(translate('epg.done'), 'success');
        });
        // Not waited for: the first screen needs nothing of it.
        void accountApi
            .identity()
            .then((identity) => (this.identity = identity))
            .catch(() => {});
        await syncDevicesApi.onSettings(() => {
            void settings
                .loadSettings()
                .then(() => player.applySubStyle())
                .catch(() => {});
        });
        await syncDevicesApi.onPrefs(() => void this.loadPrefs().catch(() => {}));
        // The device record may add, change or remove playlists; the core refreshes it at
        // start-up without the page asking.
        await accountApi.onRefreshed(() => void this.refreshPlaylists().catch(() => {}));
        await syncDevicesApi.onApplied(() => {
            this.remoteVersion += 1;
            void this.refreshPlaylists().catch(() => {});
        });
    }

    async refreshPlaylists() {
        this.playlists = await playlistsApi.list();
        if (this.ready) await this.ensureActive();
    }

    async ensureActive() {
        const shown = this.shownPlaylists;
        if (!shown.some((playlist) => playlist.id === this.activeId) && shown.length) await this.setActive(shown[0].id);
        await this.loadIfNeeded();
    }

    isLoaded(playlist: Playlist): boolean {
        return !!playlist.lastSynced || isDemoPlaylist(playlist);
    }

    async loadIfNeeded() {
        const active = this.active;
        if (!active || this.isLoaded(active) || this.sync.status === 'syncing' || active.id === this.#failedId) return;
        // A list read while the playlist was loading still shows it unloaded after its load
        // ended; the list read on that end brings its state.
        if (this.sync.status === 'done' && this.sync.playlistId === active.id) return;
        try {
            await syncApi.start(active.id);
        } catch {
            // Not started; the next start-up or refresh asks again.
        }
    }

    // Asks the core to load a playlist; false when another load runs or the core keeps
    // refusing.
    async startLoad(playlistId: number): Promise<boolean> {
        for (let attempt = 0; attempt < LOAD_ATTEMPTS; attempt++) {
            try {
                if (await syncApi.start(playlistId)) return true;
            } catch {
                // Refused like a false answer.
            }
            if (this.sync.status === 'syncing') return false;
            if (attempt + 1 < LOAD_ATTEMPTS) await sleep(LOAD_RETRY_MS);
        }
        return false;
    }

    async setActive(playlistId: number) {
        const changed = playlistId !== this.activeId;
        this.activeId = playlistId;
        if (changed) void player.playlistChanged(playlistId).catch(() => {});
        await settingsApi.set(ACTIVE_KEY, playlistId);
        await this.loadPrefs();
        if (changed && this.ready) syncApi.checkDue().catch(() => {});
    }

    // A late answer for a playlist that is no longer active is dropped, so one playlist's
    // preferences never show as another's.
    async loadPrefs() {
        const ticket = ++this.#prefsTicket;
        const playlistId = this.activeId;
        const prefs = playlistId === null ? {} : await settingsApi.prefsAll(playlistId);
        if (ticket === this.#prefsTicket && playlistId === this.activeId) this.prefs = prefs ?? {};
    }

    // Screens redraw with the new value at once; a failed save keeps it until the next load.
    async setPref(key: string, value: Json) {
        const playlistId = this.activeId;
        if (playlistId === null) return;
        this.prefs = { ...this.prefs, [key]: value };
        await settingsApi.prefSet(playlistId, key, value);
    }

    hiddenChannels(): string[] {
        return asNames(this.prefs.hidden_channels);
    }

    async hideChannel(streamUrl: string) {
        const hidden = this.hiddenChannels();
        if (!hidden.includes(streamUrl)) await this.setPref('hidden_channels', [...hidden, streamUrl]);
    }

    async unhideChannels(streamUrls: string[]) {
        await this.setPref(
            'hidden_channels',
            this.hiddenChannels().filter((url) => !streamUrls.includes(url))
        );
    }

    // The stored hidden categories, and, unless adult content is shown, the known categories
    // whose names look adult.
    hiddenGroups(kind: GroupKind): string[] {
        const stored = asNames(this.prefs[`hidden_${kind}_categories`]);
        if (settings.current.showAdult) return stored;
        const adult = this.knownGroups[kind].filter((name) => isAdultName(name) && !stored.includes(name));
        return adult.length ? [...stored, ...adult] : stored;
    }

    rememberGroups(kind: GroupKind, names: string[]) {
        const known = this.knownGroups[kind];
        if (known.length === names.length && known.every((name, index) => name === names[index])) return;
        this.knownGroups = { ...this.knownGroups, [kind]: names };
    }

    categoryOrder(kind: GroupKind): string[] {
        return asNames(this.prefs[`${kind}_category_order`]);
    }

    isLocked(playlist: Playlist | null | undefined): boolean {
        return !!playlist && playlist.hasPin === true && !this.unlocked.has(playlist.id);
    }

    pinOf(playlistId: number): string | null {
        return this.pins[playlistId] ?? null;
    }

    async reloadIdentity() {
        this.identity = await accountApi.identity();
    }

    unlock(playlistId: number, pin?: string) {
        if (pin !== undefined) this.pins = { ...this.pins, [playlistId]: pin };
        this.unlocked = new Set([...this.unlocked, playlistId]);
    }
}

export const app = new AppStore();
