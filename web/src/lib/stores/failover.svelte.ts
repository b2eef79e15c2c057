// Alternative sources of the item playing: the copies the core finds in the user's other
// playlists (and in the item's own), which of them played and which did not, and the automatic
// switch to an exact copy when the stream fails. Drives the main player only through its hooks,
// `playStream`, `flash` and `retryOrGiveUp`; lives as long as the page.
import { invoke } from '$lib/bridge';
import type { BackupPlaylist, BackupSource } from '$lib/commands/backup';
import { translate } from '$lib/i18n/i18n.svelte';
import { player as mainPlayer, type FailureReason, type PlayerController } from '$lib/player/controller.svelte';
import type { PlayerChannel, PlayerItem } from '$lib/player/items';
import { registerPlaybackServices } from '$lib/player/services';
import { settings } from './settings.svelte';
import { toasts } from './toasts.svelte';

export type SourceState = 'ok' | 'starting' | 'down';
export type FailoverPhase = { phase: 'searching' } | { phase: 'switching'; source: BackupSource } | { phase: 'failed' };

// Automatic switches per failure: past this the player shows what is available instead.
export const MAX_SWITCHES = 4;
const SWITCHED_TOAST_MS = 5000;

interface ItemQuery {
    key: string;
    kind: 'live' | 'movie' | 'series';
    id: number;
}

export function itemQuery(item: PlayerItem | null): ItemQuery | null {
    if (item?.kind === 'live' && !item.catchup) return { key: `live:${item.channel.id}`, kind: 'live', id: item.channel.id };
    if (item?.kind === 'vod') return { key: `movie:${item.vod.id}`, kind: 'movie', id: item.vod.id };
    if (item?.kind === 'episode') return { key: `series:${item.series.id}`, kind: 'series', id: item.series.id };
    return null;
}

export const sourceKey = (source: BackupSource) => `${source.playlistId}:${source.id}`;

interface SeriesEpisodes {
    episodes: { id: string; season: number; episode: number }[];
    urls: Record<string, string>;
}

class FailoverStore {
    item = $state<string | null>(null);
    sources = $state.raw<BackupSource[]>([]);
    loading = $state(false);
    states = $state<Record<string, SourceState>>({});
    active = $state.raw<BackupSource | null>(null);
    failover = $state.raw<FailoverPhase | null>(null);
    ownDown = $state(false);
    // Whether the stream that failed had never opened.
    unopened = $state(false);
    attempts = 0;
    episodes = new Map<number, SeriesEpisodes>();
    worked = new Map<string, string>();
    loadFor: string | null = null;
    pending: Promise<BackupSource[]> | null = null;

    #player: PlayerController = mainPlayer;

    get enabled(): boolean {
        return settings.current.backupEnabled !== false;
    }
    get exclude(): number[] {
        return Array.isArray(settings.current.backupExclude) ? settings.current.backupExclude : [];
    }
    get ownFailed(): boolean {
        return this.ownDown;
    }
    get suggestions(): BackupSource[] {
        return this.order(this.sources)
            .filter((source) => this.stateOf(source) !== 'down' && !this.isActive(source))
            .slice(0, MAX_SWITCHES);
    }

    init(player: PlayerController) {
        this.#player = player;
        player.onNewItem = (item) => this.reset(item);
        player.onLoaded = () => this.loaded();
        player.failureHandler = (reason) => this.onFailure(reason);
        player.inFailover = () => this.failover?.phase === 'switching';
        registerPlaybackServices({
            retryFailed: () => {
                if (!this.enabled || !itemQuery(player.now)) return false;
                void this.retry();
                return true;
            }
        });
    }

    stateOf(source: BackupSource): SourceState | undefined {
        return this.states[sourceKey(source)];
    }

    isActive(source: BackupSource): boolean {
        return !!this.active && sourceKey(this.active) === sourceKey(source);
    }

    // The live channel that plays for `channel`: the copy from another source the store has
    // switched to, with its own address, id, name and logo; else `channel` itself. What the
    // record button records.
    playingChannel(channel: PlayerChannel): PlayerChannel {
        const source = this.active;
        if (!source?.streamUrl || this.item !== `live:${channel.id}`) return channel;
        return {
            ...channel,
            id: source.id,
            name: source.name,
            streamUrl: source.streamUrl,
            playlistId: source.playlistId,
            logoUrl: source.image ?? channel.logoUrl ?? null
        };
    }

    #current(): ItemQuery | null {
        return itemQuery(this.#player.now);
    }

    reset(item: PlayerItem | null) {
        this.active = null;
        this.failover = null;
        this.ownDown = false;
        this.unopened = false;
        this.attempts = 0;
        const query = itemQuery(item);
        const key = query?.key ?? null;
        if (key !== this.item) {
            this.item = key;
            this.sources = [];
            this.pending = null;
            this.loadFor = null;
            this.loading = false;
        }
        if (this.enabled && query) void invoke('backup_warm', { exclude: this.exclude }).catch(() => {});
    }

    loaded() {
        const active = this.active;
        if (active) {
            this.states[sourceKey(active)] = 'ok';
            if (this.item) this.worked.set(this.item, sourceKey(active));
        } else this.ownDown = false;
        if (this.failover?.phase === 'switching' && active)
            toasts.show(
                translate(this.unopened ? 'backup.switched_unopened' : 'backup.switched', { name: active.playlistName }),
                'info',
                SWITCHED_TOAST_MS
            );
        this.failover = null;
        this.attempts = 0;
    }

    load(): Promise<BackupSource[]> {
        const query = this.#current();
        if (!query || !this.enabled) return Promise.resolve([]);
        if (this.pending && this.loadFor === query.key) return this.pending;
        this.loadFor = query.key;
        this.item = query.key;
        this.loading = true;
        const request = invoke('backup_sources', { kind: query.kind, id: query.id, exclude: this.exclude })
            .then((list) => {
                const sources = Array.isArray(list) ? list : [];
                if (this.item === query.key) this.sources = sources;
                return sources;
            })
            .catch(() => [] as BackupSource[])
            .finally(() => {
                if (this.item === query.key) this.loading = false;
            });
        this.pending = request;
        return request;
    }

    playlists(): Promise<BackupPlaylist[]> {
        return invoke('backup_playlists').then((list) => (Array.isArray(list) ? list : []));
    }

    async #seriesEpisodes(seriesId: number): Promise<SeriesEpisodes | null> {
        const known = this.episodes.get(seriesId);
        if (known) return known;
        try {
            const detail = await invoke('series_detail', { id: seriesId, refresh: false });
            const episodes = Object.values(detail.info?.episodes ?? {})
                .flat()
                .map((entry) => {
                    const row = entry as unknown as Record<string, unknown>;
                    return { id: String(row.id), season: Number(row.season), episode: Number(row.episode_num) };
                });
            const found = { episodes, urls: detail.urls ?? {} };
            this.episodes.set(seriesId, found);
            return found;
        } catch {
            return null;
        }
    }

    async urlFor(source: BackupSource): Promise<string | null> {
        const item = this.#player.now;
        if (item?.kind !== 'episode') return source.streamUrl;
        const series = await this.#seriesEpisodes(source.id);
        const season = Number(item.episode.season);
        const number = Number(item.episode.episode_num);
        const match = series?.episodes.find((entry) => entry.season === season && entry.episode === number);
        if (!series || !match) return null;
        return series.urls[match.id] ?? match.id;
    }

    async use(source: BackupSource, quiet: boolean): Promise<boolean> {
        const player = this.#player;
        const before = player.now;
        if (!before) return false;
        const url = await this.urlFor(source);
        if (player.now !== before) return false;
        if (!url) {
            this.states[sourceKey(source)] = 'down';
            if (!quiet) toasts.show(translate('backup.no_episode', { name: source.playlistName }), 'error');
            return false;
        }
        this.active = source;
        this.states[sourceKey(source)] = 'starting';
        const live = before.kind === 'live';
        await player.playStream(url, { live, start: live ? null : player.position }).catch(() => {});
        if (!quiet) player.flash(translate('backup.playing_from', { name: source.playlistName }));
        return true;
    }

    async useOwn() {
        const player = this.#player;
        const item = player.now;
        if (!item) return;
        this.active = null;
        const start = player.position;
        if ((item.kind === 'live' && item.catchup) || item.kind === 'url') {
            if (player.loadedUrl) await player.playStream(player.loadedUrl, { live: false, start });
        } else if (item.kind === 'live') await player.playStream(item.channel.streamUrl, { live: true });
        else if (item.kind === 'vod') await player.playStream(item.vod.streamUrl, { live: false, start });
        else await player.playStream(item.url, { live: false, start });
    }

    async retry() {
        this.failover = null;
        this.attempts = 0;
        if (this.active) await this.use(this.active, true);
        else await this.useOwn();
    }

    order(list: BackupSource[]): BackupSource[] {
        const last = this.item ? this.worked.get(this.item) : undefined;
        const rank = (source: BackupSource) => [
            sourceKey(source) === last ? 0 : 1,
            source.exact ? 0 : 1,
            source.samePlaylist ? 1 : 0,
            -(source.score ?? 0)
        ];
        return list
            .map((source, index) => ({ source, index, rank: rank(source) }))
            .sort((a, b) => {
                for (let i = 0; i < a.rank.length; i++) if (a.rank[i] !== b.rank[i]) return a.rank[i] - b.rank[i];
                return a.index - b.index;
            })
            .map((entry) => entry.source);
    }

    onFailure(reason: FailureReason): boolean {
        if (!this.enabled || !this.#current()) return false;
        if (this.failover?.phase === 'searching') return true;
        if (this.failover?.phase === 'failed') return false;
        if (this.active) this.states[sourceKey(this.active)] = 'down';
        else this.ownDown = true;
        // A stream that never opened did not stop: the notices say which it was.
        this.unopened = !this.#player.opened;
        this.failover = { phase: 'searching' };
        void this.next(reason);
        return true;
    }

    async next(reason: FailureReason): Promise<void> {
        const key = this.item;
        const list = await this.load();
        if (this.item !== key || this.#current()?.key !== key || this.failover?.phase !== 'searching') return;
        const pick =
            settings.current.backupAuto !== false && this.attempts < MAX_SWITCHES
                ? this.order(list).find(
                      (source) => source.exact && this.stateOf(source) !== 'down' && !this.isActive(source)
                  )
                : undefined;
        if (!pick) {
            this.failover = { phase: 'failed' };
            this.#player.retryOrGiveUp(reason);
            return;
        }
        this.attempts += 1;
        const phase: FailoverPhase = { phase: 'switching', source: pick };
        this.failover = phase;
        const switched = await this.use(pick, true);
        if (!switched && this.item === key && this.failover === phase) {
            this.failover = { phase: 'searching' };
            await this.next(reason);
        }
    }
}

export const failover = new FailoverStore();
