import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    keepsCallOrder: vi.fn(() => false),
    listen: vi.fn(async () => () => {})
}));

import { invoke, keepsCallOrder } from '$lib/bridge';
import type { PlayerEventPayload } from '$lib/commands/player';
import { settings } from '$lib/stores/settings.svelte';
import { DEFAULT_SETTINGS } from '$lib/settings/defaults';
import { PlayerController } from './controller.svelte';
import { registerPlaybackServices, services } from './services';

const invokeMock = vi.mocked(invoke);

type Call = { name: string; args: Record<string, unknown> };

// The number of the main player's latest load taken, as the core counts them; events are of
// that load unless a test says otherwise.
let lastLoad = 0;

// A core that answers every command; `fail` makes the named commands reject.
function core(fail: Record<string, string> = {}) {
    const calls: Call[] = [];
    invokeMock.mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
        calls.push({ name, args });
        if (fail[name]) throw fail[name];
        if (name === 'player_create') return 7;
        if (name === 'player_get_property') return args.name === 'volume' ? 100 : false;
        if (name === 'player_load') return { load: ++lastLoad };
        return null;
    }) as never);
    return {
        calls,
        loads: () => calls.filter((call) => call.name === 'player_load').map((call) => call.args.url),
        seeks: () =>
            calls
                .filter((call) => call.name === 'player_command' && (call.args.args as string[])[0] === 'seek')
                .map((call) => (call.args.args as string[]).slice(1))
    };
}

const channel = { id: 3, name: 'News', streamUrl: 'http://tv.test/live/3.ts' };
const movie = { id: 9, name: 'Film', streamUrl: 'http://tv.test/movie/9.mkv' };

function event(player: PlayerController, type: string, extra: Partial<PlayerEventPayload> = {}) {
    player.handle({ player: 7, type, load: lastLoad, ...extra });
}
const prop = (player: PlayerController, name: string, value: unknown) =>
    event(player, 'property-change', { name, value: value as never });
const errorEnd = (player: PlayerController, error: string | null = null) =>
    event(player, 'end-file', { reason: 'error', error });

// Runs timers until the next load is asked for; answers how long that took.
async function nextLoad(backend: ReturnType<typeof core>, limitMs = 60000): Promise<number> {
    const before = backend.loads().length;
    let waited = 0;
    while (backend.loads().length === before && waited < limitMs) {
        await vi.advanceTimersByTimeAsync(100);
        waited += 100;
    }
    return waited;
}

async function started() {
    const player = new PlayerController();
    await player.init();
    return player;
}

beforeEach(() => {
    lastLoad = 0;
    vi.useFakeTimers();
    settings.current = { ...DEFAULT_SETTINGS };
    localStorage.clear();
    for (const key of Object.keys(services)) delete services[key as keyof typeof services];
});

afterEach(() => {
    vi.useRealTimers();
    vi.mocked(keepsCallOrder).mockReturnValue(false);
});

describe('retries and reconnects', () => {
    it('reloads a live channel that played after 1, 2, 4, 8 and 10 s, then shows the error', async () => {
        const backend = core();
        const player = await started();
        await player.playChannel(channel);
        event(player, 'file-loaded');
        const delays: number[] = [];
        for (let i = 0; i < 5; i++) {
            errorEnd(player, 'loading failed');
            expect(player.reconnecting).toBe(true);
            delays.push(await nextLoad(backend));
        }
        expect(delays).toEqual([1000, 2000, 4000, 8000, 10000]);
        errorEnd(player, 'loading failed');
        expect(await nextLoad(backend, 30000)).toBe(30000);
        expect([player.reconnecting, player.loadError]).toEqual([false, 'loading failed']);
    });

    // A refused port or a missing address fails each load at once: the error screen comes
    // within moments, first time and after Retry, and the player never says it reconnects.
    it('tries a live channel that never opened once more after 1 s, then shows its error, after Retry too', async () => {
        const backend = core();
        const player = await started();
        await player.playChannel(channel);
        for (const attempt of ['first', 'after Retry']) {
            if (attempt === 'after Retry') await player.retryNow();
            errorEnd(player, 'loading failed');
            expect(player.opened, attempt).toBe(false);
            expect(await nextLoad(backend), attempt).toBe(1000);
            errorEnd(player, 'loading failed');
            expect([player.failed, player.loadError], attempt).toEqual([true, 'loading failed']);
            expect(await nextLoad(backend, 60000), attempt).toBe(60000);
        }
        expect(backend.loads()).toHaveLength(4);
    });

    it('retries a movie only once it had loaded, after 2, 4 and 8 s, resuming where it was', async () => {
        const backend = core();
        const player = await started();
        await player.playVod(movie);
        errorEnd(player);
        expect([player.reconnecting, player.loadError]).toEqual([false, 'Playback failed']);
        expect(await nextLoad(backend, 20000)).toBe(20000);

        await player.playVod(movie);
        event(player, 'file-loaded');
        prop(player, 'time-pos', 300);
        const delays: number[] = [];
        for (let i = 0; i < 3; i++) {
            errorEnd(player);
            delays.push(await nextLoad(backend));
        }
        expect(delays).toEqual([2000, 4000, 8000]);
        expect(player.resumeAt).toBe(300);
        event(player, 'file-loaded');
        expect(backend.seeks().at(-1)).toEqual(['300', 'absolute']);
    });

    it.each([
        { kind: 'a channel', play: (player: PlayerController) => player.playChannel(channel) },
        { kind: 'a local file', play: (player: PlayerController) => player.playUrl('/home/u/film.mkv', 'Film') }
    ])('shows a refused load of $kind on the error screen at once and retries nothing', async ({ play }) => {
        const refusal = 'This address cannot be played: only network streams and the player\'s own downloads and recordings can be opened';
        const backend = core({ player_load: refusal });
        const player = await started();
        await play(player);
        expect([player.loadError, player.reconnecting]).toEqual([refusal, false]);
        expect(await nextLoad(backend, 90000)).toBe(90000);
        expect(player.loadError).toBe(refusal);
    });

    // A refused load ends what played, as a failed load does. What the stream it replaced
    // reported after the refusal answered (its late start, failure and end), then what the
    // core sends once libmpv has stopped it (as libmpv reports a stop), must leave the
    // refusal standing: no retry, reconnect or next episode, and no position of the stream
    // before stored for the new item.
    it.each([
        {
            kind: 'channel',
            url: '/etc/hostname',
            play: (player: PlayerController, url: string) => player.playChannel({ ...channel, id: 4, streamUrl: url })
        },
        {
            kind: 'episode',
            url: 'av://lavfi:color=c=blue',
            play: (player: PlayerController, url: string) =>
                player.playEpisode({ id: 5, name: 'Show' }, { id: 'e1', season: 1, episode_num: 1 }, [
                    { id: 'e1', season: 1, episode_num: 1 },
                    { id: 'e2', season: 1, episode_num: 2 }
                ], url, null, { e2: 'http://tv.test/e2.mkv' })
        }
    ])('leaves a refused $kind failed, whatever the stream it replaced still reports', async ({ url, play }) => {
        const refusal = 'This address cannot be played: only network streams and the player\'s own downloads and recordings can be opened';
        core();
        const player = await started();
        await player.playVod(movie);
        event(player, 'file-loaded');
        prop(player, 'idle-active', false);
        prop(player, 'duration', 5400);
        prop(player, 'time-pos', 300);

        const backend = core({ player_load: refusal });
        await play(player, url);
        prop(player, 'time-pos', 301);
        event(player, 'file-loaded');
        errorEnd(player, 'loading failed');
        prop(player, 'eof-reached', true);
        await vi.advanceTimersByTimeAsync(10000); // a progress tick before the stop's events
        for (const [name, value] of [['time-pos', null], ['core-idle', true], ['eof-reached', null]] as const)
            prop(player, name, value);
        event(player, 'end-file', { reason: 'stop', error: null });
        event(player, 'idle');
        for (const [name, value] of [['duration', null], ['seekable', null], ['paused-for-cache', null], ['idle-active', true], ['track-list', []]] as const)
            prop(player, name, value);
        await vi.advanceTimersByTimeAsync(90000);

        expect({
            loadError: player.loadError,
            failed: player.failed,
            reconnecting: player.reconnecting,
            upNext: player.upNext,
            idle: player.idle,
            position: [player.timePos, player.duration],
            view: player.view
        }).toEqual({
            loadError: refusal,
            failed: true,
            reconnecting: false,
            upNext: null,
            idle: true,
            position: [0, 0],
            view: 'fullscreen'
        });
        expect(backend.loads()).toEqual([url]);
        const progress = backend.calls
            .filter((call) => call.name === 'watch_record')
            .map((call) => (call.args.update as { progressMs: number }).progressMs);
        expect(progress.filter((ms) => ms > 0)).toEqual([]);
    });

    it('reconnects a live stream that keeps ending at once, then after 2 s and 4 s; ends 20 s apart at once', async () => {
        const backend = core();
        const player = await started();
        await player.playChannel(channel);
        const delays: number[] = [];
        for (let i = 0; i < 3; i++) {
            prop(player, 'eof-reached', true);
            delays.push(await nextLoad(backend));
        }
        expect(delays).toEqual([100, 2000, 4000]); // "at once" is the first 100 ms tick
        await vi.advanceTimersByTimeAsync(20000);
        prop(player, 'eof-reached', true);
        expect(await nextLoad(backend)).toBe(100);
    });

    it('gives a live stall watchdog up with "The stream isn\'t responding" once no retry is left', async () => {
        const backend = core();
        const player = await started();
        await player.playChannel(channel);
        event(player, 'file-loaded');
        prop(player, 'paused-for-cache', true);
        // Stall watchdog 20 s, then each retried load is watched for 15 s.
        let loads = 0;
        for (let i = 0; i < 6; i++) loads += (await nextLoad(backend, 40000)) < 40000 ? 1 : 0;
        expect(loads).toBe(5);
        await vi.advanceTimersByTimeAsync(15000);
        expect([player.reconnecting, player.loadError]).toEqual([false, "The stream isn't responding"]);
    });

    it('gives a live channel whose first load never answers up after its 15 s, without retrying it', async () => {
        const backend = core();
        const player = await started();
        await player.playChannel(channel);
        await vi.advanceTimersByTimeAsync(14900);
        expect(player.failed).toBe(false);
        expect(await nextLoad(backend, 60000)).toBe(60000);
        expect([player.failed, player.loadError]).toEqual([true, "The stream isn't responding"]);
    });
});

describe('loads', () => {
    it('seeks to a start above 5 s once the file has loaded, and never to a short one', async () => {
        const backend = core();
        const player = await started();
        await player.playVod(movie, 4);
        event(player, 'file-loaded');
        expect(backend.seeks()).toEqual([]);
        await player.playVod(movie, 42);
        expect(backend.calls.find((call) => call.name === 'player_load' && 'start' in (call.args.options as object)))
            .toBeUndefined();
        event(player, 'file-loaded');
        expect(backend.seeks()).toEqual([['42', 'absolute']]);
    });

    it('asks for .m3u8 in place of a live .ts with that stream format, keeping the address asked for', async () => {
        const backend = core();
        settings.current = { ...DEFAULT_SETTINGS, streamFormat: 'm3u8' };
        const player = await started();
        await player.playChannel(channel);
        await player.playVod({ ...movie, streamUrl: 'http://tv.test/movie/9.ts' });
        expect(backend.loads()).toEqual(['http://tv.test/live/3.m3u8', 'http://tv.test/movie/9.ts']);
        expect(player.loadedUrl).toBe('http://tv.test/movie/9.ts');
    });

    // Over HTTP calls may overtake each other, so the load waits for every answer; in the
    // window the core keeps each player's calls in order, so only hwdec's answer is awaited.
    it.each([
        { transport: 'HTTP', ordered: false, loadsAfter: 10 },
        { transport: 'the window', ordered: true, loadsAfter: 1 }
    ])('over $transport sends hwdec and the track settings at once and loads after $loadsAfter answer(s)', async ({ ordered, loadsAfter }) => {
        core();
        vi.mocked(keepsCallOrder).mockReturnValue(ordered);
        const player = await started();
        const posted: string[] = [];
        const held: (() => void)[] = [];
        invokeMock.mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
            posted.push(name === 'player_set_property' ? String(args.name) : name);
            if (name !== 'player_set_property') return null;
            await new Promise<void>((resolve) => held.push(resolve));
            // A setting that libmpv refuses does not keep the channel from loading.
            if (args.name === 'alang') throw 'property unavailable';
            return null;
        }) as never);
        const playing = player.playChannel(channel);
        await vi.advanceTimersByTimeAsync(0);
        const settingsSent = ['hwdec', 'aid', 'sid', 'vid', 'sub-delay', 'audio-delay', 'alang', 'slang', 'subs-fallback', 'subs-fallback-forced'];
        expect(posted).toEqual(settingsSent);
        for (const release of held.slice(0, loadsAfter - 1)) release();
        await vi.advanceTimersByTimeAsync(0);
        expect(posted).not.toContain('player_load');
        held[loadsAfter - 1]();
        await vi.advanceTimersByTimeAsync(0);
        expect(posted.slice(10, 11)).toEqual(['player_load']);
        for (const release of held) release();
        await playing;
        expect(posted.slice(10)).toEqual(['player_load', 'channel_touch']);
    });

    it.each([false, true])('stops the load when hwdec is refused (calls kept in order: %s)', async (ordered) => {
        core();
        vi.mocked(keepsCallOrder).mockReturnValue(ordered);
        const player = await started();
        const loads: unknown[] = [];
        invokeMock.mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
            if (name === 'player_load') loads.push(args.url);
            if (name === 'player_set_property' && args.name === 'hwdec') throw 'mpv: unsupported format for accessing property';
            return null;
        }) as never);
        await expect(player.playChannel(channel)).rejects.toBe('mpv: unsupported format for accessing property');
        expect(loads).toEqual([]);
    });

    // The player keeps the hwdec it took: a load asking for the same value goes out without
    // waiting for any answer; a changed value, or one after a refusal, is sent and waited for.
    it.each([
        { case: 'unchanged', first: 'taken', hwdec: true, sent: [], waits: false },
        { case: 'turned off', first: 'taken', hwdec: false, sent: ['no'], waits: true },
        { case: 'after a refusal', first: 'refused', hwdec: true, sent: ['auto-safe'], waits: true }
    ])('in the window, the next load with hwdec $case sends $sent and waits: $waits', async ({ first, hwdec, sent, waits }) => {
        core();
        vi.mocked(keepsCallOrder).mockReturnValue(true);
        const player = await started();
        invokeMock.mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
            if (name === 'player_set_property' && args.name === 'hwdec' && first === 'refused') throw 'hwdec refused';
            return null;
        }) as never);
        await player.playChannel(channel).catch(() => {});

        settings.current = { ...settings.current, hwdec };
        const posted: string[] = [];
        const hwdecSent: unknown[] = [];
        const held: (() => void)[] = [];
        invokeMock.mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
            posted.push(name);
            if (name === 'player_set_property' && args.name === 'hwdec') hwdecSent.push(args.value);
            if (name === 'player_set_property') await new Promise<void>((resolve) => held.push(resolve));
            return null;
        }) as never);
        const next = { ...channel, id: 4, streamUrl: 'http://tv.test/live/4.ts' };
        const playing = player.playChannel(next);
        await vi.advanceTimersByTimeAsync(0);
        expect(hwdecSent).toEqual(sent);
        expect(posted.includes('player_load')).toBe(!waits);
        for (const release of held) release();
        await playing;
        expect(posted.filter((name) => name === 'player_load')).toHaveLength(1);
    });

    it('sends hwdec again once a write of it was refused after it had been taken', async () => {
        core();
        vi.mocked(keepsCallOrder).mockReturnValue(true);
        const player = await started();
        await player.playChannel(channel);
        settings.current = { ...settings.current, hwdec: false };
        invokeMock.mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
            if (name === 'player_set_property' && args.name === 'hwdec') throw 'hwdec refused';
            return null;
        }) as never);
        await expect(player.playChannel(channel)).rejects.toBe('hwdec refused');
        settings.current = { ...settings.current, hwdec: true };
        const backend = core();
        await player.playChannel(channel);
        const hwdec = backend.calls.filter((call) => call.name === 'player_set_property' && call.args.name === 'hwdec');
        expect(hwdec.map((call) => call.args.value)).toEqual(['auto-safe']);
        expect(backend.loads()).toEqual([channel.streamUrl]);
    });

    it('lets only the newest of two quick item methods reach the player', async () => {
        const backend = core();
        const player = await started();
        const first = player.playChannel(channel);
        const second = player.playChannel({ ...channel, id: 4, streamUrl: 'http://tv.test/live/4.ts' });
        await Promise.all([first, second]);
        expect(backend.loads()).toEqual(['http://tv.test/live/4.ts']);
        expect(player.loadGen).toBe(2);
    });

    it('ignores events of other players once it has its own', async () => {
        core();
        const player = new PlayerController();
        // Before creation answers, the main player's events are taken.
        player.handle({ player: 7, type: 'property-change', name: 'volume', value: 80 });
        expect(player.volume).toBe(80);
        await player.init();
        player.handle({ player: 12, type: 'property-change', name: 'pause', value: false });
        player.handle({ player: 12, type: 'end-file', reason: 'error', error: 'x' });
        expect([player.paused, player.loadError]).toEqual([false, null]);
    });

    it('stops the stream even when saving its progress fails, then reports the failure', async () => {
        const backend = core({ watch_record: 'sqlite: disk full' });
        const player = await started();
        await player.playVod(movie).catch(() => {});
        event(player, 'file-loaded');
        prop(player, 'duration', 100);
        prop(player, 'time-pos', 50);
        await expect(player.stop()).rejects.toBe('sqlite: disk full');
        expect(backend.calls.some((call) => call.name === 'player_command' && (call.args.args as string[])[0] === 'stop'))
            .toBe(true);
        expect([player.now, player.view, player.lastUrl]).toEqual([null, 'hidden', null]);
        const bounds = backend.calls.filter((call) => call.name === 'player_set_bounds').at(-1)!.args.bounds;
        expect(bounds).toEqual({ x: 0, y: 0, width: window.innerWidth, height: window.innerHeight });
    });

    it('records progress of movies and episodes only, and offers the next episode at the end', async () => {
        const backend = core();
        const player = await started();
        const series = { id: 5, name: 'Show' };
        const all = [
            { id: 'e1', season: 1, episode_num: 1 },
            { id: 'e2', season: 1, episode_num: 2, title: 'Two' }
        ];
        await player.playEpisode(series, all[0], all, 'http://tv.test/e1.mkv', null, { e2: 'http://tv.test/e2.mkv' });
        expect(player.title).toBe('\u2068Show\u2069 · \u2068S1E1\u2069');
        event(player, 'file-loaded');
        prop(player, 'duration', 100);
        prop(player, 'time-pos', 99.5);
        prop(player, 'eof-reached', true);
        await vi.advanceTimersByTimeAsync(0);
        const record = backend.calls.filter((call) => call.name === 'watch_record').at(-1)!.args;
        expect(record).toEqual({
            update: { type: 'SERIES', seriesId: 5, episodeId: 'e1', progressMs: 99500, durationMs: 100000 },
            forceSync: true
        });
        expect(player.upNext?.episode.id).toBe('e2');
        await vi.advanceTimersByTimeAsync(10000);
        expect(backend.loads().at(-1)).toBe('http://tv.test/e2.mkv');
        expect(player.title.replace(/[\u2066-\u2069]/g, '')).toBe('Show · S1E2 · Two');
    });
});

describe('late events of the stream before', () => {
    const series = { id: 5, name: 'Show' };
    const all = [
        { id: 'e1', season: 1, episode_num: 1 },
        { id: 'e2', season: 1, episode_num: 2 },
        { id: 'e3', season: 1, episode_num: 3 }
    ];
    const urls = { e2: 'http://tv.test/e2.mkv', e3: 'http://tv.test/e3.mkv' };
    const film = { id: 10, name: 'Next', streamUrl: 'http://tv.test/movie/10.mkv' };
    const progressOf = (backend: ReturnType<typeof core>) =>
        backend.calls
            .filter((call) => call.name === 'watch_record')
            .map((call) => call.args.update as Record<string, unknown>)
            .filter((update) => (update.progressMs as number) > 0);

    // Episode A plays near its end, then B is played at once. What A reports after B was asked
    // for (its file loaded, a failure, its last position, its end, then libmpv's stop of it)
    // carries A's load: B is neither stopped, retried nor followed by an up-next offer, and the
    // progress stored under B's id is B's own position, once B's file has loaded.
    it.each([
        {
            kind: 'movie',
            play: (player: PlayerController) => player.playVod(film),
            url: film.streamUrl,
            record: { type: 'VOD', vodId: 10 }
        },
        {
            kind: 'episode',
            play: (player: PlayerController) => player.playOtherEpisode(all[1]),
            url: urls.e2,
            record: { type: 'SERIES', seriesId: 5, episodeId: 'e2' }
        }
    ])('leaves the next $kind playing and its progress its own', async ({ play, url, record }) => {
        const backend = core();
        const player = await started();
        await player.playEpisode(series, all[0], all, 'http://tv.test/e1.mkv', null, urls);
        const a = lastLoad;
        event(player, 'file-loaded');
        prop(player, 'duration', 1500);
        prop(player, 'time-pos', 1490);

        await play(player);
        const ofA = { load: a };
        event(player, 'file-loaded', ofA);
        event(player, 'property-change', { ...ofA, name: 'time-pos', value: 1495 });
        event(player, 'end-file', { ...ofA, reason: 'error', error: 'loading failed' });
        event(player, 'property-change', { ...ofA, name: 'eof-reached', value: true });
        await vi.advanceTimersByTimeAsync(10000); // a progress tick before the stop's events
        event(player, 'end-file', { ...ofA, reason: 'stop', error: null });
        event(player, 'property-change', { ...ofA, name: 'time-pos', value: null });
        await vi.advanceTimersByTimeAsync(90000);

        expect({
            view: player.view,
            upNext: player.upNext,
            loadError: player.loadError,
            reconnecting: player.reconnecting,
            position: [player.timePos, player.duration]
        }).toEqual({ view: 'fullscreen', upNext: null, loadError: null, reconnecting: false, position: [0, 0] });
        expect(backend.loads()).toEqual(['http://tv.test/e1.mkv', url]);
        expect(backend.calls.some((call) => call.name === 'player_command' && (call.args.args as string[])[0] === 'stop'))
            .toBe(false);
        expect(progressOf(backend)).toEqual([]);

        event(player, 'file-loaded');
        prop(player, 'duration', 2400);
        prop(player, 'time-pos', 42);
        await player.saveProgress(true);
        expect(progressOf(backend)).toEqual([{ ...record, progressMs: 42000, durationMs: 2400000 }]);
    });

    // libmpv may report the new load's start before the core's answer to it reaches the page:
    // what comes then with a number above the load before is the new load's.
    it('takes the next load\'s own file loaded that comes before its answer', async () => {
        const backend = core();
        const player = await started();
        await player.playVod(movie);
        const a = lastLoad;
        event(player, 'file-loaded');
        prop(player, 'time-pos', 300);

        const answering = invokeMock.getMockImplementation()!;
        let answer = () => {};
        invokeMock.mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
            if (name !== 'player_load') return answering(name as never, args as never);
            backend.calls.push({ name, args });
            await new Promise<void>((resolve) => (answer = resolve));
            return { load: ++lastLoad };
        }) as never);
        const playing = player.playVod(film, 120);
        await vi.advanceTimersByTimeAsync(0);
        expect(backend.loads().at(-1)).toBe(film.streamUrl);
        event(player, 'end-file', { load: a, reason: 'error', error: 'late' });
        event(player, 'file-loaded', { load: a });
        expect([player.fileLoaded, player.loadError]).toEqual([false, null]);
        event(player, 'file-loaded', { load: a + 1 });
        expect(player.fileLoaded).toBe(true);
        expect(backend.seeks().at(-1)).toEqual(['120', 'absolute']);
        answer();
        await playing;
        event(player, 'end-file', { load: a, reason: 'error', error: 'late' });
        expect([player.loadError, player.reconnecting]).toEqual([null, false]);
    });
});

describe('catch-up timeline', () => {
    const programme = { title: 'Match', start: Date.UTC(2026, 11, 16, 10), end: Date.UTC(2026, 11, 16, 12) };

    async function playing(backend: ReturnType<typeof core>) {
        vi.setSystemTime(Date.UTC(2026, 11, 16, 14));
        const links: number[] = [];
        registerPlaybackServices({
            catchupLink: async (_channel, start) => {
                links.push(start);
                return { url: `http://tv.test/cu/${start}.ts`, start: start - (start % 60000) };
            }
        });
        const player = await started();
        await player.playCatchup(channel, 'http://tv.test/cu/first.ts', programme);
        event(player, 'file-loaded');
        prop(player, 'seekable', true);
        prop(player, 'demuxer-cache-duration', 25);
        prop(player, 'time-pos', 1000);
        void backend;
        return { player, links };
    }

    it('shows programme time from the stream clock and ignores a jump it did not cause', async () => {
        const backend = core();
        const { player } = await playing(backend);
        expect([player.timePos, player.duration, player.seekable]).toEqual([0, 7200, true]);
        for (const value of [1004, 1008, 1010]) prop(player, 'time-pos', value);
        expect(player.timePos).toBe(10);
        prop(player, 'time-pos', 1018); // +8 s from nowhere
        expect(player.timePos).toBe(10);
    });

    it('seeks inside the stream for short steps and fetches a link for longer ones, clamped before the end', async () => {
        const backend = core();
        const { player, links } = await playing(backend);
        player.seekRel(20);
        expect(backend.seeks()).toEqual([['1020', 'absolute']]);
        prop(player, 'time-pos', 1020);
        expect(player.timePos).toBe(20);

        player.seekRel(40);
        expect(player.timePos).toBe(60);
        await vi.advanceTimersByTimeAsync(300);
        expect(links).toEqual([programme.start + 60000]);
        expect(backend.loads().at(-1)).toBe(`http://tv.test/cu/${programme.start + 60000}.ts`);
        expect(player.cu?.offset).toBe(60);

        player.seekTo(7190);
        await vi.advanceTimersByTimeAsync(300);
        expect(links.at(-1)).toBe(programme.end - 60000);
    });

    it('drops a seek when no link comes', async () => {
        const backend = core();
        const { player } = await playing(backend);
        registerPlaybackServices({ catchupLink: async () => Promise.reject('gone') });
        const loads = backend.loads().length;
        player.seekTo(3000);
        await vi.advanceTimersByTimeAsync(300);
        expect(backend.loads().length).toBe(loads);
    });
});
