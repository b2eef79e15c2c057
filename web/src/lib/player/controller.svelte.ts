// The page's single owner of the main player: it creates the native player once, plays what
// the screens choose, mirrors libmpv's state from "player://event" into reactive fields,
// guards loads and stalls with watchdogs and retries, records watch progress, maps catch-up
// programmes onto the provider's short-lived links, and keeps the preferences and window
// modes (track choices, volume, aspect, sleep timer, picture-in-picture, full screen).
import { errorText, invoke, keepsCallOrder, listen } from '$lib/bridge';
import { coreText } from '$lib/i18n/core-texts';
import type { Bounds, LoadOptions, PlayerEventPayload } from '$lib/commands/player';
import type { Json } from '$lib/commands/json';
import type { PhysicalPosition, PhysicalSize } from '$lib/commands/window';
import { formatTime } from '$lib/i18n/format';
import { translate } from '$lib/i18n/i18n.svelte';
import {
    LOCAL_KEYS,
    readAudio,
    readPipRect,
    readTrackChoices,
    saveTrackChoice,
    writeJson,
    type TrackChoice
} from '$lib/settings/local-storage';
import { settings } from '$lib/stores/settings.svelte';
import { toasts } from '$lib/stores/toasts.svelte';
import { isMac } from '$lib/theme/theme';
import { advanceTimeline, latestLinkStart, linkStart, seeksInside, type CatchupWindow } from './catchup';
import {
    choiceKey,
    contentKey,
    itemTitle,
    type CatchupProgramme,
    type PlayerChannel,
    type PlayerEpisode,
    type PlayerItem,
    type PlayerSeries,
    type PlayerVod
} from './items';
import { languageList } from './languages';
import { LoadTie } from './load-tie';
import { ASPECTS, mpvHex, nextAspect, screenshotName, type AspectMode } from './picture';
import {
    CATCHUP_SEEK_DEBOUNCE_MS,
    LOAD_WATCHDOG_LIVE_MS,
    LOAD_WATCHDOG_VOD_MS,
    OSD_MS,
    PROGRESS_PERIOD_MS,
    STALL_WATCHDOG_MS,
    endReconnectDelay,
    maxRetries,
    nativeAddress,
    nextEndStreak,
    resumePoint,
    retryDelay
} from './schedules';
import { services } from './services';
import { findTrack, isServiceTrack, serviceTrackTitle, type Track } from './tracks';

export { ASPECTS, mpvHex };
export type { AspectMode };

export type PlayerView = 'hidden' | 'fullscreen' | 'inline' | 'mini';
export type FailureReason = 'error' | 'stall';

interface LoadRequest {
    live: boolean;
    start?: number | null;
    catchup?: CatchupWindow | null;
}

const WINDOW = 'main';
const MAX_VOLUME = 150;
const PIP_MIN_HEIGHT = 158;
const NIGHT_FILTER = '@night:lavfi=[dynaudnorm=f=250:g=15:p=0.9:m=8]';
// Properties of the stream itself (its position, end, tracks, picture): a report of one from a
// load before the one asked for last is of another stream and is dropped. The player's own
// (pause, volume, delays) hold across loads and are always taken.
const STREAM_PROPERTIES = new Set([
    'time-pos',
    'duration',
    'seekable',
    'paused-for-cache',
    'cache-buffering-state',
    'demuxer-cache-duration',
    'demuxer-cache-state',
    'eof-reached',
    'track-list',
    'aid',
    'sid',
    'vid',
    'video-codec',
    'audio-codec-name',
    'media-title',
    'width',
    'height',
    'container-fps',
    'chapter-list',
    'chapter'
]);

const num = (value: unknown, fallback: number) =>
    typeof value === 'number' && Number.isFinite(value) ? value : fallback;
const text = (value: unknown) => (typeof value === 'string' ? value : '');
const truthy = (value: unknown) => !!value;
// A subtitle delay as libmpv is given it: whole milliseconds within −30…30 s.
const subDelayValue = (seconds: number) => Math.max(-30, Math.min(30, Math.round(seconds * 1000) / 1000));

function windowBounds(): Bounds {
    return { x: 0, y: 0, width: window.innerWidth, height: window.innerHeight };
}

function win<K extends Parameters<typeof invoke>[0]>(name: K, value?: unknown) {
    const args = value === undefined ? { label: WINDOW } : { label: WINDOW, value };
    return (invoke as (name: string, args: object) => Promise<unknown>)(name, args);
}

export class PlayerController {
    // Mirrored from the main player.
    id = $state<number | null>(null);
    ready = $state(false);
    error = $state<string | null>(null);
    paused = $state(true);
    idle = $state(true);
    timePos = $state(0);
    duration = $state(0);
    seekable = $state(false);
    buffering = $state(false);
    reconnecting = $state(false);
    coreIdle = $state(true);
    cachePct = $state(0);
    cacheSeconds = $state(0);
    volume = $state(100);
    mute = $state(false);
    speed = $state(1);
    tracks = $state.raw<Track[]>([]);
    aid = $state<number | false>(false);
    sid = $state<number | false>(false);
    vid = $state<number | false>(false);
    subDelay = $state(0);
    audioDelay = $state(0);
    hwdec = $state('');
    vcodec = $state('');
    acodec = $state('');
    width = $state(0);
    height = $state(0);
    fps = $state(0);
    mediaTitle = $state('');
    eofReached = $state(false);
    loadError = $state<string | null>(null);
    buffered = $state.raw<{ start: number; end: number }[]>([]);
    chapters = $state.raw<{ title: string; time: number }[]>([]);
    chapter = $state(-1);

    // What plays and how it is shown.
    now = $state.raw<PlayerItem | null>(null);
    view = $state<PlayerView>('hidden');
    controlsVisible = $state(true);
    isFullscreenWindow = $state(false);
    upNext = $state.raw<{ episode: PlayerEpisode; at: number } | null>(null);
    osd = $state.raw<{ text: string; key: number } | null>(null);
    inlineBounds = $state.raw<Bounds | null>(null);
    miniRect = $state.raw<Bounds | null>(null);
    // Where the full player's bottom bar begins while the bars show (CSS pixels from the
    // window's top), so that floating panels stand clear of it; null while they are hidden.
    barsTop = $state<number | null>(null);
    // The live group a channel was started from (null: all channels; undefined: unknown).
    liveGroupKey = $state<string | null | undefined>(undefined);

    // Preferences and window modes.
    aspect = $state<AspectMode>('default');
    deinterlace = $state(false);
    nightMode = $state(false);
    sleepAt = $state<number | 'end' | null>(null);
    pip = $state(false);
    pipAspect = 0;
    beforePip: {
        inner: PhysicalSize;
        outer: PhysicalPosition;
        maximized: boolean;
        fullscreen: boolean;
    } | null = null;
    maximizedBeforeFullscreen = false;
    choicesApplied = false;
    savedSub: { content: string; path: string; offset: number } | null = null;

    // Catch-up window of the programme playing, if any.
    cu = $state.raw<CatchupWindow | null>(null);

    // Hooks set by other parts of the page.
    onNewItem: ((item: PlayerItem) => void) | null = null;
    onLoaded: (() => void) | null = null;
    failureHandler: ((reason: FailureReason) => boolean) | null = null;
    inFailover: (() => boolean) | null = null;
    backHandler: (() => void) | null = null;

    lastUrl: string | null = null;
    lastLive = false;
    // Watched by the top bar, whose picture badges wait for the load's file.
    fileLoaded = $state(false);
    // A file of the stream asked for last has loaded since it was asked for (the player's own
    // retries and reconnects keep it): until then the player is connecting, not reconnecting,
    // and a failure is the address's own rather than a dropped connection's.
    opened = $state(false);
    retries = 0;
    resumeAt: number | null = null;
    loadGen = 0;
    liveEndStreak = 0;
    lastLiveEnd = -Infinity;
    rawPos = 0;
    rawSeekable = false;
    cuBase: number | null = null;
    cuSeekRaw: number | null = null;
    episodeUrlMap: Record<string, string> = {};

    #retryTimer: ReturnType<typeof setTimeout> | null = null;
    #stallTimer: ReturnType<typeof setTimeout> | null = null;
    #cuSeekTimer: ReturnType<typeof setTimeout> | null = null;
    #progressTimer: ReturnType<typeof setInterval> | null = null;
    #upNextTimer: ReturnType<typeof setTimeout> | null = null;
    #osdTimer: ReturnType<typeof setTimeout> | null = null;
    #sleepTimer: ReturnType<typeof setTimeout> | null = null;
    #volumeTimer: ReturnType<typeof setTimeout> | null = null;
    #offsetTimer: ReturnType<typeof setTimeout> | null = null;
    // The hwdec value this player last took (nothing else writes it), and the writes of it
    // still on their way: a load asking for the same value need not wait for a write.
    #hwdecTaken: { id: number; value: string } | null = null;
    #hwdecWrites = 0;
    #hwdecPending = 0;
    // The subtitle delay last asked of libmpv, until libmpv reports it back: a quick run of
    // steps goes on from it, not from the value reported before the run began.
    #subDelayAsked: number | null = null;
    // The volume asked last until libmpv reports it: a quick run of steps counts each one even
    // when an earlier report arrives between them.
    #volumeAsked: number | null = null;
    #creating: Promise<void> | null = null;
    // Keeps the events to those of the load asked for last: a late end, failure or file loaded
    // of the stream before (or, after a refused load, of the ended one) is not this load's.
    #loads = new LoadTie();
    #subscribed = false;
    #osdKey = 0;

    // Derived reads.
    get title(): string {
        return itemTitle(this.now, this.mediaTitle);
    }
    get isLive(): boolean {
        return this.now?.kind === 'live' && !this.now.catchup;
    }
    // The item failed to play and no retry is under way: nothing plays.
    get failed(): boolean {
        return !!this.loadError && !this.reconnecting;
    }
    get audioTracks(): Track[] {
        return this.tracks.filter((track) => track.type === 'audio');
    }
    get subTracks(): Track[] {
        return this.tracks.filter((track) => track.type === 'sub');
    }
    get videoTracks(): Track[] {
        return this.tracks.filter((track) => track.type === 'video' && !track.albumart && !track.image);
    }
    get contentKey(): string | null {
        return contentKey(this.now);
    }
    get choiceKey(): string | null {
        return choiceKey(this.now);
    }
    get loadedUrl(): string | null {
        return this.lastUrl;
    }
    get position(): number {
        return this.timePos > 1 ? this.timePos : (this.resumeAt ?? 0);
    }

    // Start-up: creates the main player once; concurrent callers share the creation.
    init(): Promise<void> {
        if (this.id !== null) return Promise.resolve();
        this.#creating ??= this.#create().finally(() => (this.#creating = null));
        return this.#creating;
    }

    async #create() {
        if (!this.#subscribed) {
            this.#subscribed = true;
            await listen('player://event', (event) => this.handle(event));
            // The desktop's own full-screen key changes the window behind the page's back:
            // read the state again after every resize.
            await listen('window://resized', () => {
                if (this.id !== null)
                    void win('plugin:window|is_fullscreen')
                        .then((on) => (this.isFullscreenWindow = on === true))
                        .catch(() => {});
            });
        }
        try {
            const bounds = windowBounds();
            this.id = await invoke('player_create', { bounds });
            await invoke('player_set_bounds', { id: this.id, bounds, exact: false, radius: 0 });
            await this.applyBackground();
            this.paused = truthy(await this.#get('pause'));
            const saved = readAudio();
            if (saved) {
                await this.#set('volume', saved.volume);
                await this.#set('mute', saved.mute);
            }
            this.volume = num(await this.#get('volume'), 100);
            this.mute = truthy(await this.#get('mute'));
            await this.applySubStyle();
            this.ready = true;
            this.isFullscreenWindow = (await win('plugin:window|is_fullscreen')) === true;
            this.#progressTimer ??= setInterval(() => this.saveProgress(false).catch(() => {}), PROGRESS_PERIOD_MS);
        } catch (error) {
            this.error = errorText(error);
        }
    }

    #get(name: string) {
        return invoke('player_get_property', { id: this.id!, name });
    }

    #set(name: string, value: Json) {
        return invoke('player_set_property', { id: this.id!, name, value });
    }

    // Property changes that are allowed to fail without a word.
    async #trySet(name: string, value: Json) {
        if (this.id === null) return;
        await this.#set(name, value).catch(() => {});
    }

    // ---- Events ----

    handle(event: PlayerEventPayload) {
        if (this.id !== null && event.player !== this.id) return;
        if (event.type === 'property-change' && !STREAM_PROPERTIES.has(event.name ?? ''))
            this.#property(event.name ?? '', event.value ?? null);
        else this.#loads.take(event, (taken) => this.#streamEvent(taken));
    }

    // An event of the stream of the load asked for last.
    #streamEvent(event: PlayerEventPayload) {
        if (event.type === 'property-change') this.#property(event.name ?? '', event.value ?? null);
        else if (event.type === 'file-loaded') this.#fileLoaded();
        else if (event.type === 'end-file' && event.reason === 'error') this.#errorEnd(event.error ?? null);
    }

    #property(name: string, value: Json) {
        switch (name) {
            case 'pause':
                this.paused = truthy(value);
                break;
            case 'idle-active':
                this.idle = truthy(value);
                break;
            case 'core-idle':
                this.coreIdle = truthy(value);
                break;
            case 'time-pos':
                this.#timePos(value);
                break;
            case 'duration':
                this.duration = this.cu ? (this.cu.end - this.cu.start) / 1000 : num(value, 0);
                break;
            case 'seekable':
                this.rawSeekable = truthy(value);
                this.seekable = this.cu ? true : this.rawSeekable;
                break;
            case 'paused-for-cache':
                this.buffering = truthy(value);
                if (this.lastLive && this.fileLoaded) this.watch(this.buffering ? STALL_WATCHDOG_MS : null);
                break;
            case 'cache-buffering-state':
                this.cachePct = num(value, 0);
                break;
            case 'demuxer-cache-duration':
                this.cacheSeconds = num(value, 0);
                break;
            case 'volume':
                this.volume = num(value, 100);
                if (this.#volumeAsked !== null && Math.abs(this.volume - this.#volumeAsked) < 1e-6)
                    this.#volumeAsked = null;
                if (this.ready) this.#saveVolume();
                break;
            case 'mute':
                this.mute = truthy(value);
                if (this.ready) this.#saveVolume();
                break;
            case 'speed':
                this.speed = num(value, 1);
                break;
            case 'track-list':
                this.tracks = Array.isArray(value) ? (value as unknown as Track[]) : [];
                this.onTracks();
                break;
            case 'aid':
            case 'sid':
            case 'vid':
                this[name] = typeof value === 'number' ? value : false;
                break;
            case 'sub-delay':
                this.subDelay = num(value, 0);
                if (this.#subDelayAsked !== null && Math.abs(this.subDelay - this.#subDelayAsked) < 1e-6)
                    this.#subDelayAsked = null;
                break;
            case 'audio-delay':
                this.audioDelay = num(value, 0);
                break;
            case 'hwdec-current':
                this.hwdec = text(value);
                break;
            case 'video-codec':
                this.vcodec = text(value);
                break;
            case 'audio-codec-name':
                this.acodec = text(value);
                break;
            case 'media-title':
                this.mediaTitle = text(value);
                break;
            case 'width':
            case 'height':
                this[name] = num(value, 0);
                break;
            case 'container-fps':
                this.fps = num(value, 0);
                break;
            case 'eof-reached':
                this.eofReached = truthy(value);
                if (this.eofReached) void this.#onEnd();
                break;
            case 'demuxer-cache-state':
                this.#cacheState(value);
                break;
            case 'chapter-list':
                this.chapters = Array.isArray(value)
                    ? value.flatMap((entry) => {
                          const chapter = entry as { title?: unknown; time?: unknown };
                          return typeof chapter.time === 'number' ? [{ title: text(chapter.title), time: chapter.time }] : [];
                      })
                    : [];
                break;
            case 'chapter':
                this.chapter = num(value, -1);
                break;
        }
    }

    #timePos(value: Json) {
        if (!this.cu) {
            this.rawPos = this.timePos = num(value, 0);
            return;
        }
        if (typeof value !== 'number' || !Number.isFinite(value)) return;
        const { line, time } = advanceTimeline(
            { base: this.cuBase, seekRaw: this.cuSeekRaw, raw: this.rawPos },
            value,
            this.cu.offset
        );
        this.cuBase = line.base;
        this.cuSeekRaw = line.seekRaw;
        this.rawPos = line.raw;
        this.timePos = time;
    }

    #cacheState(value: Json) {
        const ranges = (value as { 'seekable-ranges'?: unknown } | null)?.['seekable-ranges'];
        const shift = this.cu ? this.cu.offset - (this.cuBase ?? 0) : 0;
        this.buffered = Array.isArray(ranges)
            ? ranges.flatMap((range) => {
                  const { start, end } = range as { start?: unknown; end?: unknown };
                  return typeof start === 'number' && typeof end === 'number'
                      ? [{ start: start + shift, end: end + shift }]
                      : [];
              })
            : [];
    }

    #fileLoaded() {
        this.loadError = null;
        this.reconnecting = false;
        this.retries = 0;
        this.fileLoaded = true;
        this.opened = true;
        this.watch(null);
        this.onLoaded?.();
        if (this.resumeAt !== null && this.id !== null) {
            void invoke('player_command', { id: this.id, args: ['seek', String(this.resumeAt), 'absolute'] }).catch(() => {});
            this.resumeAt = null;
        }
        void services.restoreSubtitle?.();
    }

    #errorEnd(error: string | null) {
        this.loadError = error || 'Playback failed';
        this.reconnecting = false;
        this.watch(null);
        if (this.lastLive && this.retries === 0 && !this.inFailover?.()) this.scheduleRetry();
        else if (!this.failureHandler?.('error')) this.scheduleRetry();
    }

    async #onEnd() {
        const item = this.now;
        if (!item) return;
        if (item.kind === 'live' && !item.catchup) {
            this.reconnectLive();
            return;
        }
        if (this.sleepAt === 'end') {
            this.setSleep(null);
            await this.saveProgress(true).catch(() => {});
            await this.stop().catch(() => {});
            return;
        }
        await this.saveProgress(true).catch(() => {});
        const upNextSeconds = Math.max(0, num(settings.current.upNextSeconds, 0));
        const next = item.kind === 'episode' ? this.nextEpisode() : null;
        if (next && upNextSeconds > 0) {
            this.upNext = { episode: next, at: Date.now() + upNextSeconds * 1000 };
            this.#upNextTimer = setTimeout(() => void this.playUpNext().catch(() => {}), upNextSeconds * 1000);
        } else if (item.kind === 'vod' || item.kind === 'episode') {
            await this.stop().catch(() => {});
        }
    }

    // ---- Loading, watchdogs and retries ----

    async load(url: string, request: LoadRequest) {
        this.cancelUpNext();
        const gen = ++this.loadGen;
        this.cu = request.catchup ?? null;
        this.cuBase = null;
        this.cuSeekRaw = null;
        this.rawPos = 0;
        // The stream before's position and length are not this item's: until its own are
        // reported, nothing of them is shown or stored.
        this.timePos = this.cu?.offset ?? 0;
        this.duration = this.cu ? (this.cu.end - this.cu.start) / 1000 : 0;
        if (this.cu) this.seekable = true;
        if (this.id === null) await this.init();
        if (this.id === null || gen !== this.loadGen) return;

        this.#clearRetry();
        this.retries = 0;
        this.reconnecting = false;
        this.lastUrl = url;
        this.lastLive = request.live;
        this.loadError = null;
        this.fileLoaded = false;
        this.opened = false;
        this.coreIdle = true;
        this.watch(request.live ? LOAD_WATCHDOG_LIVE_MS : LOAD_WATCHDOG_VOD_MS);
        this.eofReached = false;
        this.resumeAt = resumePoint(request.start);

        const address = nativeAddress(url, request.live, String(settings.current.streamFormat));
        // Sent without waiting for each answer: every round trip through the window's main loop
        // delays the load. The core runs a player's calls in the order they came, so in the
        // window the load may follow the track settings at once; only a refused hwdec stops it.
        const hwdec = this.#applyHwdec(settings.current.hwdec ? 'auto-safe' : 'no');
        const prefs = this.applyTrackPrefs();
        await (keepsCallOrder() ? hwdec : Promise.all([hwdec, prefs]));
        if (gen !== this.loadGen) return;
        this.choicesApplied = false;
        this.savedSub = null;
        try {
            await this.#load(address, { live: request.live, bufferSecs: num(settings.current.bufferSeconds, 30) });
        } catch (error) {
            // A refused load (an address the core will not open) stays refused: its text stands
            // on the error screen at once, where a retry could only be refused again. The core
            // ended what played, as a failed load does; what the ended stream reported while
            // this load was on its way (a start, an end, a failure) is undone here.
            if (gen !== this.loadGen) return;
            this.#clearRetry();
            this.cancelUpNext();
            this.reconnecting = false;
            this.fileLoaded = false;
            this.watch(null);
            this.loadError = errorText(error);
        }
    }

    // Every load of the main player goes through here, so that its events are told apart.
    #load(url: string, options: LoadOptions) {
        return this.#loads.follow(invoke('player_load', { id: this.id!, url, options }));
    }

    // Sends hwdec unless the player already has that value. A value is taken as the player's
    // only when its write succeeded with no other write of it on the way (whose order against
    // it the page cannot know); a refusal forgets it, so the next load sends and waits again.
    #applyHwdec(value: string): Promise<unknown> {
        const id = this.id!;
        if (this.#hwdecPending === 0 && this.#hwdecTaken?.id === id && this.#hwdecTaken.value === value)
            return Promise.resolve(null);
        this.#hwdecTaken = null;
        const write = ++this.#hwdecWrites;
        this.#hwdecPending += 1;
        return this.#set('hwdec', value).then(
            (answer) => {
                this.#hwdecPending -= 1;
                if (write === this.#hwdecWrites && this.#hwdecPending === 0) this.#hwdecTaken = { id, value };
                return answer;
            },
            (error) => {
                this.#hwdecPending -= 1;
                this.#hwdecTaken = null;
                throw error;
            }
        );
    }

    // One timer guards both a load and a live stream that stalls while buffering.
    watch(ms: number | null) {
        if (this.#stallTimer !== null) clearTimeout(this.#stallTimer);
        this.#stallTimer = null;
        if (ms === null) return;
        const url = this.lastUrl;
        this.#stallTimer = setTimeout(() => {
            this.#stallTimer = null;
            if (this.lastUrl !== url || !this.now) return;
            if (this.failureHandler?.('stall')) return;
            if (this.lastLive) this.retryOrGiveUp('stall');
        }, ms);
    }

    giveUp(reason: FailureReason) {
        if (reason === 'stall' && !this.loadError) this.loadError = translate('player.not_responding');
        this.reconnecting = false;
    }

    retryOrGiveUp(reason: FailureReason) {
        if (!this.scheduleRetry(reason)) this.giveUp(reason);
    }

    #clearRetry() {
        if (this.#retryTimer !== null) clearTimeout(this.#retryTimer);
        this.#retryTimer = null;
    }

    scheduleRetry(reason: FailureReason = 'error'): boolean {
        if (this.lastUrl === null || this.id === null) return false;
        // A stream that never opened is not retried on the schedule: a refused connection or a
        // missing address stays so, and half a minute of retries would only hide that. A live
        // one that failed gets one quick second try, as a provider may refuse a connection
        // while the one before it is still closing; one that never answered has had its wait.
        if (!this.opened && (!this.lastLive || this.retries > 0 || reason === 'stall')) return false;
        if (this.retries >= maxRetries(this.lastLive)) {
            this.reconnecting = false;
            return false;
        }
        const delay = retryDelay(this.lastLive, this.retries);
        const resume = this.lastLive ? null : this.position;
        this.retries += 1;
        this.reconnecting = true;
        this.#clearRetry();
        const url = this.lastUrl;
        this.#retryTimer = setTimeout(() => void this.#retryNow(url, resume), delay);
        return true;
    }

    async #retryNow(url: string, resume: number | null) {
        this.#retryTimer = null;
        const id = this.id;
        if (id === null || this.lastUrl !== url || !this.now) return;
        const options = { live: this.lastLive, bufferSecs: num(settings.current.bufferSeconds, 30) };
        const cu = this.cu;
        if (cu) {
            const link = await this.catchupLink(resume ?? cu.offset);
            if (!link || this.cu !== cu || this.id !== id || this.lastUrl !== url) return;
            this.cu = { ...cu, offset: link.offset };
            this.cuBase = null;
            this.cuSeekRaw = null;
            this.rawPos = 0;
            this.timePos = link.offset;
            this.lastUrl = link.url;
            await this.#load(link.url, { ...options, live: false }).catch(() => {});
            return;
        }
        if (resume !== null && resume > 5) this.resumeAt = resume;
        if (this.lastLive) this.watch(LOAD_WATCHDOG_LIVE_MS);
        const address = nativeAddress(url, this.lastLive, String(settings.current.streamFormat));
        await this.#load(address, options).catch(() => {});
    }

    // A live stream that ends is opened again; ends close together wait longer each time.
    reconnectLive() {
        const now = Date.now();
        this.liveEndStreak = nextEndStreak(this.liveEndStreak, this.lastLiveEnd, now);
        this.lastLiveEnd = now;
        const delay = endReconnectDelay(this.liveEndStreak);
        this.reconnecting = true;
        this.#clearRetry();
        const url = this.lastUrl;
        this.#retryTimer = setTimeout(() => {
            this.#retryTimer = null;
            const item = this.now;
            if (this.id === null || url === null || this.lastUrl !== url) return;
            if (item?.kind !== 'live' || item.catchup) return;
            const address = nativeAddress(url, true, String(settings.current.streamFormat));
            const options = { live: true, bufferSecs: num(settings.current.bufferSeconds, 30) };
            void this.#load(address, options).catch(() => {});
        }, delay);
    }

    // Loads the current item again from where it was, after the user asked to retry.
    async retryNow() {
        if (services.retryFailed?.()) return;
        if (!this.now || this.lastUrl === null) return;
        const cu = this.cu;
        await this.load(this.lastUrl, { live: this.lastLive, start: this.position, catchup: cu });
    }

    // ---- Items ----

    #begin(item: PlayerItem, view: PlayerView) {
        this.now = item;
        this.onNewItem?.(item);
        this.view = view;
    }

    async playChannel(channel: PlayerChannel, view: PlayerView = 'fullscreen', groupKey?: string | null) {
        this.#begin({ kind: 'live', channel }, view);
        if (groupKey !== 'keep') this.liveGroupKey = groupKey;
        await this.load(channel.streamUrl, { live: true });
        await invoke('channel_touch', { id: channel.id }).catch(() => {});
    }

    async playCatchup(channel: PlayerChannel, url: string, programme: CatchupProgramme) {
        this.#begin({ kind: 'live', channel, catchup: programme }, 'fullscreen');
        await this.load(url, {
            live: false,
            catchup: { channelId: channel.id, start: programme.start, end: programme.end, offset: 0 }
        });
    }

    async playVod(vod: PlayerVod, start: number | null = null) {
        this.#begin({ kind: 'vod', vod }, 'fullscreen');
        await this.load(vod.streamUrl, { live: false, start });
        await this.#record(
            { type: 'VOD', vodId: vod.id, progressMs: Math.round((start ?? 0) * 1000), durationMs: 0 },
            false
        );
    }

    async playEpisode(
        series: PlayerSeries,
        episode: PlayerEpisode,
        all: PlayerEpisode[],
        url: string,
        start: number | null = null,
        urlMap?: Record<string, string>
    ) {
        if (urlMap) this.episodeUrlMap = urlMap;
        this.#begin({ kind: 'episode', series, episode, url, all }, 'fullscreen');
        await this.load(url, { live: false, start });
        await this.#record(
            {
                type: 'SERIES',
                seriesId: series.id,
                episodeId: episode.id,
                progressMs: Math.round((start ?? 0) * 1000),
                durationMs: 0
            },
            false
        );
    }

    async playUrl(url: string, title: string = url) {
        this.#begin({ kind: 'url', url, title }, 'fullscreen');
        await this.load(url, { live: false });
    }

    // Another address for the item playing (an alternative source).
    async playStream(url: string, options: { live: boolean; start?: number | null }) {
        await this.load(url, { live: options.live, start: options.start });
    }

    nextEpisode(): PlayerEpisode | null {
        const item = this.now;
        if (item?.kind !== 'episode') return null;
        const index = item.all.findIndex((episode) => episode.id === item.episode.id);
        return index >= 0 ? (item.all[index + 1] ?? null) : null;
    }

    episodeUrl(episode: PlayerEpisode): string {
        return this.episodeUrlMap[episode.id] ?? episode.id;
    }

    async playOtherEpisode(episode: PlayerEpisode, start: number | null = null) {
        const item = this.now;
        if (item?.kind !== 'episode') return;
        await this.playEpisode(item.series, episode, item.all, this.episodeUrl(episode), start);
    }

    async playUpNext() {
        const next = this.upNext?.episode ?? this.nextEpisode();
        this.cancelUpNext();
        if (next) await this.playOtherEpisode(next, null);
    }

    cancelUpNext() {
        if (this.#upNextTimer !== null) clearTimeout(this.#upNextTimer);
        this.#upNextTimer = null;
        this.upNext = null;
    }

    // ---- Progress ----

    async #record(update: Parameters<typeof invoke<'watch_record'>>[1]['update'], force: boolean) {
        await invoke('watch_record', { update, forceSync: force });
    }

    // Only once the item's own file has loaded: until then the position and duration are
    // those of the stream before it (or of none, after a refusal).
    async saveProgress(force: boolean) {
        const item = this.now;
        if (!item || !this.fileLoaded || this.duration <= 0 || this.timePos <= 0) return;
        const progressMs = Math.round(this.timePos * 1000);
        const durationMs = Math.round(this.duration * 1000);
        if (item.kind === 'vod') await this.#record({ type: 'VOD', vodId: item.vod.id, progressMs, durationMs }, force);
        else if (item.kind === 'episode')
            await this.#record(
                { type: 'SERIES', seriesId: item.series.id, episodeId: item.episode.id, progressMs, durationMs },
                force
            );
    }

    // ---- Catch-up ----

    async catchupLink(seconds: number, forward = false, previous = 0): Promise<{ url: string; offset: number } | null> {
        const cu = this.cu;
        const fetchLink = services.catchupLink;
        if (!cu || !fetchLink) return null;
        try {
            let link = await fetchLink(cu.channelId, linkStart(cu, seconds, Date.now()), cu.end);
            if (
                forward &&
                link.start <= cu.start + previous * 1000 &&
                link.start + 60000 <= latestLinkStart(cu, Date.now())
            )
                link = await fetchLink(cu.channelId, link.start + 60000, cu.end);
            return { url: link.url, offset: Math.max(0, (link.start - cu.start) / 1000) };
        } catch {
            return null;
        }
    }

    catchupSeek(target: number) {
        const cu = this.cu;
        if (!cu) return;
        const clamped = Math.max(0, Math.min(target, this.duration - 3));
        const step = clamped - this.timePos;
        if (this.fileLoaded && this.rawSeekable && this.cuBase !== null && seeksInside(step, this.cacheSeconds)) {
            this.cuSeekRaw = this.rawPos + step;
            void invoke('player_command', {
                id: this.id!,
                args: ['seek', String(this.cuSeekRaw), 'absolute']
            }).catch(() => {});
            return;
        }
        const previous = this.timePos;
        this.timePos = clamped;
        if (this.#cuSeekTimer !== null) clearTimeout(this.#cuSeekTimer);
        this.#cuSeekTimer = setTimeout(async () => {
            this.#cuSeekTimer = null;
            const link = await this.catchupLink(clamped, clamped > previous, previous);
            if (!link || this.cu !== cu) return;
            this.flash(formatTime(cu.start + link.offset * 1000));
            await this.load(link.url, { live: false, catchup: { ...cu, offset: link.offset } }).catch(() => {});
        }, CATCHUP_SEEK_DEBOUNCE_MS);
    }

    // ---- Controls ----

    async stop() {
        this.loadGen += 1;
        this.cancelUpNext();
        this.setSleep(null);
        await this.exitPip().catch(() => {});
        // The stream stops even when its progress cannot be saved; the failure is reported
        // once the player has stopped.
        let failure: unknown = null;
        await this.saveProgress(true).catch((error) => (failure = error));
        this.#clearRetry();
        this.watch(null);
        if (this.id !== null) {
            await invoke('player_command', { id: this.id, args: ['stop'] }).catch((error) => (failure ??= error));
            await this.setBounds(windowBounds()).catch(() => {});
        }
        this.now = null;
        this.view = 'hidden';
        this.reconnecting = false;
        this.lastUrl = null;
        this.cu = null;
        if (this.#cuSeekTimer !== null) clearTimeout(this.#cuSeekTimer);
        this.#cuSeekTimer = null;
        this.backHandler = null;
        if (this.isFullscreenWindow) await this.setWindowFullscreen(false).catch(() => {});
        if (failure !== null) throw failure;
    }

    async togglePause() {
        if (this.id === null) return;
        const pausing = !this.paused;
        await this.#set('pause', pausing);
        if (pausing) await this.saveProgress(true);
    }

    skip(count: number) {
        const step = num(settings.current.seekSeconds, 0) || 10;
        this.seekRel(count * step);
    }

    seekRel(seconds: number) {
        if (this.cu) this.catchupSeek(this.timePos + seconds);
        else if (this.seekable && this.id !== null)
            void invoke('player_command', { id: this.id, args: ['seek', String(seconds), 'relative'] }).catch(() => {});
    }

    seekTo(seconds: number) {
        if (this.cu) this.catchupSeek(seconds);
        else if (this.seekable && this.id !== null)
            void invoke('player_command', { id: this.id, args: ['seek', String(seconds), 'absolute'] }).catch(() => {});
    }

    // The volume one step from the current one, which is the last asked while libmpv has not
    // reported it yet.
    nextVolume(step: number): number {
        return Math.max(0, Math.min(MAX_VOLUME, Math.round((this.#volumeAsked ?? this.volume) + step)));
    }

    async setVolume(level: number, flash = false) {
        if (this.id === null) return;
        const volume = Math.max(0, Math.min(MAX_VOLUME, Math.round(level)));
        this.#volumeAsked = volume;
        try {
            await this.#set('volume', volume);
        } catch (error) {
            if (this.#volumeAsked === volume) this.#volumeAsked = null;
            throw error;
        }
        if (this.mute && volume > 0) await this.#set('mute', false);
        if (flash) this.flash(translate('player.volume_level', { n: volume }));
    }

    async toggleMute() {
        if (this.id === null) return;
        await this.#set('mute', !this.mute);
    }

    async setSpeed(speed: number) {
        if (this.id === null) return;
        await this.#set('speed', speed);
    }

    flash(message: string) {
        this.osd = { text: message, key: ++this.#osdKey };
        if (this.#osdTimer !== null) clearTimeout(this.#osdTimer);
        this.#osdTimer = setTimeout(() => (this.osd = null), OSD_MS);
    }

    async restore() {
        if (!this.now) return;
        await this.exitPip();
        this.view = 'fullscreen';
    }

    async minimize() {
        if (this.pip) return;
        const back = this.backHandler;
        if (back) {
            this.backHandler = null;
            back();
            return;
        }
        if (this.isFullscreenWindow) await this.setWindowFullscreen(false).catch(() => {});
        if (this.inlineBounds && this.isLive) this.view = 'inline';
        else {
            this.view = 'mini';
            await this.leftPage();
        }
    }

    // Another playlist became the active one. A live channel of the old one that does not play
    // (it is still connecting, reconnecting or has failed) stops: left over, it would wait in
    // a corner over screens it no longer belongs to. One that plays goes on.
    async playlistChanged(playlistId: number) {
        const item = this.now;
        if (item?.kind !== 'live') return;
        const owner = item.channel.playlistId;
        if (typeof owner !== 'number' || owner === playlistId) return;
        if (this.fileLoaded && !this.reconnecting && !this.failed) return;
        await this.stop();
    }

    // The screen that showed the player was left: the mini player takes over, or playback ends.
    async leftPage() {
        if (settings.current.miniPlayer) this.view = 'mini';
        else await this.stop();
    }

    async setBounds(rect: Bounds) {
        if (this.id === null) return;
        await invoke('player_set_bounds', { id: this.id, bounds: rect, exact: false, radius: 0 });
    }

    // ---- Tracks and preferences ----

    async applyTrackPrefs() {
        const current = settings.current;
        const byLang = current.subAuto === 'lang';
        const values: [string, Json][] = [
            ['aid', 'auto'],
            ['sid', 'auto'],
            ['vid', 'auto'],
            ['sub-delay', 0],
            ['audio-delay', 0],
            ['alang', current.audioLang ? languageList(current.audioLang) : ''],
            ['slang', byLang ? languageList(current.subLang) : ''],
            ['subs-fallback', byLang ? 'default' : 'no'],
            ['subs-fallback-forced', 'yes']
        ];
        this.#subDelayAsked = 0;
        await Promise.all(values.map(([name, value]) => this.#trySet(name, value)));
    }

    loadChoices(): Record<string, TrackChoice> {
        return readTrackChoices();
    }

    saveChoice<K extends keyof TrackChoice>(kind: K, value: TrackChoice[K]) {
        saveTrackChoice(this.choiceKey, kind, value);
    }

    findTrack(type: string, wanted: { lang?: string; title?: string; external?: boolean }): Track | null {
        return findTrack(this.tracks, type, wanted);
    }

    // Puts back the tracks chosen for this item before, once per load.
    onTracks() {
        if (this.choicesApplied || this.id === null || this.tracks.length === 0) return;
        this.choicesApplied = true;
        const key = this.choiceKey;
        const choice = key ? this.loadChoices()[key] : undefined;
        if (!choice) return;
        if (choice.audio) {
            const track = this.findTrack('audio', choice.audio);
            if (track && !track.selected) void this.#trySet('aid', track.id);
        }
        if (choice.sub === 'off') void this.#trySet('sid', 'no');
        else if (choice.sub && !choice.sub.external) {
            const track = this.findTrack('sub', choice.sub);
            if (track && !track.selected) void this.#trySet('sid', track.id);
        }
    }

    async setAudio(id: number | false) {
        if (this.id === null) return;
        await this.#set('aid', id === false ? 'no' : id);
        const track = this.audioTracks.find((candidate) => candidate.id === id);
        if (track) this.saveChoice('audio', { lang: track.lang ?? '', title: track.title ?? '' });
    }

    async setSub(id: number | false) {
        if (this.id === null) return;
        await this.#set('sid', id === false ? 'no' : id);
        const track = id === false ? undefined : this.subTracks.find((candidate) => candidate.id === id);
        this.saveChoice(
            'sub',
            track ? { lang: track.lang ?? '', title: track.title ?? '', external: !!track.external } : 'off'
        );
        await this.#setSubDelayProperty(track && isServiceTrack(track) ? (this.savedSub?.offset ?? 0) : 0);
    }

    // The delay one step from the current one, in whole milliseconds within −30…30 s; the
    // current one is the last asked, so each step of a quick run counts.
    nextSubDelay(step: number): number {
        return subDelayValue((this.#subDelayAsked ?? this.subDelay) + step);
    }

    async setSubDelay(seconds: number) {
        if (this.id === null) return;
        const delay = subDelayValue(seconds);
        await this.#setSubDelayProperty(delay);
        const track = this.subTracks.find((candidate) => candidate.id === this.sid);
        const saved = this.savedSub;
        if (track && isServiceTrack(track) && saved && services.subtitleOffset) {
            saved.offset = delay;
            if (this.#offsetTimer !== null) clearTimeout(this.#offsetTimer);
            const send = services.subtitleOffset;
            this.#offsetTimer = setTimeout(() => void send(saved.content, saved.offset).catch(() => {}), 600);
        }
    }

    // Every change of the subtitle delay goes through here, so a step always starts from the
    // value asked last.
    async #setSubDelayProperty(delay: number, mayFail = false) {
        this.#subDelayAsked = delay;
        try {
            await this.#set('sub-delay', delay);
        } catch (error) {
            if (this.#subDelayAsked === delay) this.#subDelayAsked = null;
            if (!mayFail) throw error;
        }
    }

    async setAudioDelay(seconds: number) {
        if (this.id === null) return;
        await this.#set('audio-delay', Math.round(seconds * 100) / 100);
    }

    async setVideo(id: number | false) {
        if (this.id === null) return;
        await this.#set('vid', id === false ? 'no' : id);
    }

    async setDeinterlace(on: boolean) {
        this.deinterlace = on;
        await this.#trySet('deinterlace', on ? 'yes' : 'no');
    }

    async setNightMode(on: boolean) {
        this.nightMode = on;
        await this.#trySet('af', on ? NIGHT_FILTER : '');
    }

    async setAspect(mode: AspectMode) {
        const row = ASPECTS.find((aspect) => aspect.mode === mode);
        if (!row || this.id === null) return;
        this.aspect = mode;
        for (const [name, value] of Object.entries(row.props)) await this.#set(name, value);
    }

    async cycleAspect() {
        await this.setAspect(nextAspect(this.aspect));
    }

    #saveVolume() {
        if (this.#volumeTimer !== null) clearTimeout(this.#volumeTimer);
        this.#volumeTimer = setTimeout(
            () => writeJson(LOCAL_KEYS.audio, { volume: this.volume, mute: this.mute }),
            400
        );
    }

    async applyBackground() {
        if (this.id === null) return;
        const css = getComputedStyle(document.documentElement).getPropertyValue('--video-bg');
        await this.#trySet('background-color', mpvHex(css) ?? '#0b0c10');
    }

    async applySubStyle() {
        await services.applySubStyle?.();
    }

    setSleep(value: null | 'end' | number) {
        if (this.#sleepTimer !== null) clearTimeout(this.#sleepTimer);
        this.#sleepTimer = null;
        if (value === null || value === 'end') {
            this.sleepAt = value;
            return;
        }
        this.sleepAt = Date.now() + value * 60000;
        this.#sleepTimer = setTimeout(async () => {
            this.#sleepTimer = null;
            this.sleepAt = null;
            if (!this.paused) await this.togglePause().catch(() => {});
            await this.saveProgress(true).catch(() => {});
            toasts.show(translate('player.sleep_paused'), 'info', 6000);
        }, value * 60000);
    }

    async screenshot() {
        if (this.id === null) return;
        try {
            const folder = await invoke('media_pictures_dir');
            const file = screenshotName(this.title, new Date());
            const path = `${folder.replace(/\/+$/, '')}/${file}`;
            await invoke('player_command', { id: this.id, args: ['screenshot-to-file', path, 'subtitles'] });
            toasts.show(translate('player.screenshot_saved'), 'success');
        } catch (error) {
            toasts.show(translate('player.screenshot_failed', { error: coreText(errorText(error)) }), 'error');
        }
    }

    // Puts back the service's subtitle saved for this movie or episode, after every load. It is
    // selected unless the user chose "off" or an embedded track for the item.
    async restoreSavedSub() {
        const content = this.contentKey;
        const lookup = services.savedSubtitle;
        if (!content || this.id === null || !lookup) return;
        const saved = await lookup(content).catch(() => null);
        if (!saved || this.contentKey !== content || this.id === null) return;
        const key = this.choiceKey;
        const sub = key ? this.loadChoices()[key]?.sub : undefined;
        const select = sub === undefined || (sub !== 'off' && !!sub.external);
        await invoke('player_command', {
            id: this.id,
            args: ['sub-add', saved.path, select ? 'select' : 'auto', serviceTrackTitle(saved.label), saved.language]
        }).catch(() => {});
        this.savedSub = { content, path: saved.path, offset: saved.offset };
        if (!select) return;
        if (saved.offset !== 0 && this.id !== null) await this.#setSubDelayProperty(saved.offset, true);
        this.flash(translate('player.saved_subtitle'));
    }

    // Loads a subtitle downloaded from the service in place of any earlier one of the service,
    // and remembers it as the item's choice.
    async addDownloadedSub(path: string, label: string, language: string, offset: number) {
        const content = this.contentKey;
        if (this.id === null || !content) return;
        for (const track of this.subTracks.filter(isServiceTrack))
            await invoke('player_command', { id: this.id, args: ['sub-remove', String(track.id)] }).catch(() => {});
        const title = serviceTrackTitle(label);
        await invoke('player_command', { id: this.id, args: ['sub-add', path, 'select', title, language] });
        await this.#setSubDelayProperty(offset);
        this.savedSub = { content, path, offset };
        this.saveChoice('sub', { lang: language, title, external: true });
    }

    async addSubtitleFile(path: string) {
        if (this.id === null) return;
        const name = path.split(/[/\\]/).pop() ?? path;
        let prepared = path;
        if (services.subtitlePrepare) prepared = await services.subtitlePrepare(path).catch(() => path);
        await invoke('player_command', { id: this.id, args: ['sub-add', prepared, 'select', name] });
        await this.#setSubDelayProperty(0);
    }

    // ---- Window modes ----

    async setWindowFullscreen(on: boolean) {
        if (on) {
            const [maximized, fullscreen] = await Promise.all([
                win('plugin:window|is_maximized'),
                win('plugin:window|is_fullscreen')
            ]);
            if (!isMac() && maximized === true && fullscreen !== true) {
                await win('plugin:window|unmaximize');
                this.maximizedBeforeFullscreen = true;
            }
            await win('plugin:window|set_fullscreen', true);
        } else {
            await win('plugin:window|set_fullscreen', false);
            if (this.maximizedBeforeFullscreen) {
                this.maximizedBeforeFullscreen = false;
                await win('plugin:window|maximize');
            }
        }
        this.isFullscreenWindow = on;
    }

    async toggleWindowFullscreen() {
        await this.exitPip();
        await this.setWindowFullscreen(!this.isFullscreenWindow);
    }

    pipRatio(): number {
        const ratio = this.width > 0 && this.height > 0 ? this.width / this.height : 16 / 9;
        return Math.max(0.5, Math.min(2.4, ratio));
    }

    async #pipMinimum(ratio: number) {
        await win('plugin:window|set_min_size', {
            type: 'Logical',
            width: Math.round(PIP_MIN_HEIGHT * ratio),
            height: PIP_MIN_HEIGHT
        });
    }

    async enterPip() {
        if (!this.now || this.pip) return;
        const [inner, outer, maximized, fullscreen] = (await Promise.all([
            win('plugin:window|inner_size'),
            win('plugin:window|outer_position'),
            win('plugin:window|is_maximized'),
            win('plugin:window|is_fullscreen')
        ])) as [PhysicalSize, PhysicalPosition, boolean, boolean];
        this.beforePip = { inner, outer, maximized, fullscreen };
        if (fullscreen) await this.setWindowFullscreen(false);
        if (maximized) await win('plugin:window|unmaximize');

        this.pip = true;
        this.view = 'fullscreen';
        const ratio = this.pipRatio();
        this.pipAspect = ratio;
        await win('plugin:window|set_decorations', false);
        await win('plugin:window|set_always_on_top', true);
        await this.#pipMinimum(ratio);
        const saved = readPipRect();
        const width = Math.max(Math.round(PIP_MIN_HEIGHT * ratio), saved?.w ?? 480);
        const height = Math.round(width / ratio);
        await win('plugin:window|set_size', { type: 'Logical', width, height });
        await invoke('window_set_aspect', { ratio });
        await this.#placePip(saved, width, height);
    }

    async #placePip(saved: { x: number; y: number } | null, width: number, height: number) {
        if (saved) {
            const monitors = (await win('plugin:window|available_monitors')) as {
                scaleFactor: number;
                position: PhysicalPosition;
                size: PhysicalSize;
            }[];
            const onScreen = monitors.some((monitor) => {
                const scale = monitor.scaleFactor || 1;
                const x = saved.x + 40;
                const y = saved.y + 40;
                const left = monitor.position.x / scale;
                const top = monitor.position.y / scale;
                return x >= left && y >= top && x < left + monitor.size.width / scale && y < top + monitor.size.height / scale;
            });
            if (onScreen) {
                await win('plugin:window|set_position', { type: 'Logical', x: saved.x, y: saved.y });
                return;
            }
        }
        const monitor = (await win('plugin:window|current_monitor')) as {
            scaleFactor: number;
            position: PhysicalPosition;
            size: PhysicalSize;
        } | null;
        if (!monitor) return;
        const scale = monitor.scaleFactor || 1;
        const margin = Math.round(24 * scale);
        // Undecorated, the window's outer size is its inner size.
        const x = monitor.position.x + monitor.size.width - Math.round(width * scale) - margin;
        const y = monitor.position.y + monitor.size.height - Math.round(height * scale) - 3 * margin;
        await win('plugin:window|set_position', { type: 'Physical', x, y });
    }

    // Keeps the small window in the video's shape when the video size changes.
    async refreshPipShape() {
        if (!this.pip) return;
        const ratio = this.pipRatio();
        if (Math.abs(ratio - this.pipAspect) < 0.01) return;
        this.pipAspect = ratio;
        await this.#pipMinimum(ratio);
        await invoke('window_set_aspect', { ratio });
        const [inner, scale] = (await Promise.all([
            win('plugin:window|inner_size'),
            win('plugin:window|scale_factor')
        ])) as [PhysicalSize, number];
        const width = Math.round(inner.width / (scale || 1));
        await win('plugin:window|set_size', { type: 'Logical', width, height: Math.round(width / ratio) });
    }

    async exitPip() {
        if (!this.pip) return;
        try {
            const [position, inner, scale] = (await Promise.all([
                win('plugin:window|outer_position'),
                win('plugin:window|inner_size'),
                win('plugin:window|scale_factor')
            ])) as [PhysicalPosition, PhysicalSize, number];
            const factor = scale || 1;
            writeJson(LOCAL_KEYS.pipRect, {
                x: Math.round(position.x / factor),
                y: Math.round(position.y / factor),
                w: Math.round(inner.width / factor)
            });
        } catch {
            // The place is simply not remembered.
        }
        await invoke('window_set_aspect', { ratio: null });
        this.pip = false;
        await win('plugin:window|set_always_on_top', !!settings.current.alwaysOnTop);
        await win('plugin:window|set_decorations', true);
        if (isMac()) await invoke('window_overlay_title_bar').catch(() => {});
        await win('plugin:window|set_min_size', { type: 'Logical', width: 960, height: 540 });
        const before = this.beforePip;
        this.beforePip = null;
        if (!before) return;
        await win('plugin:window|set_size', { type: 'Physical', ...before.inner });
        await win('plugin:window|set_position', { type: 'Physical', ...before.outer });
        if (before.maximized) await win('plugin:window|maximize');
        if (before.fullscreen) await this.setWindowFullscreen(true);
    }

    async togglePip() {
        if (this.pip) await this.exitPip();
        else await this.enterPip();
    }
}

export const player = new PlayerController();
