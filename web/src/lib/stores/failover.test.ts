import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn(async () => () => {})
}));

import { invoke } from '$lib/bridge';
import type { BackupSource } from '$lib/commands/backup';
import { PlayerController } from '$lib/player/controller.svelte';
import { services } from '$lib/player/services';
import { DEFAULT_SETTINGS } from '$lib/settings/defaults';
import { failover } from './failover.svelte';
import { settings } from './settings.svelte';
import { toasts } from './toasts.svelte';

const invokeMock = vi.mocked(invoke);

type Call = { name: string; args: Record<string, unknown> };

// Shaped as `backup_sources` answers; the fields a test does not care about are left as the
// core writes absent values.
function source(playlistId: number, id: number, extra: Partial<BackupSource> = {}): BackupSource {
    return {
        playlistId,
        playlistName: `List ${playlistId}`,
        id,
        name: 'News',
        group: null,
        quality: null,
        lang: null,
        year: null,
        score: 1,
        exact: true,
        samePlaylist: false,
        streamUrl: `http://backup.test/${playlistId}/${id}.ts`,
        image: null,
        ...extra
    };
}

function core(answers: { sources?: BackupSource[]; detail?: unknown } = {}) {
    const calls: Call[] = [];
    invokeMock.mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
        calls.push({ name, args });
        if (name === 'player_create') return 7;
        if (name === 'player_get_property') return args.name === 'volume' ? 100 : false;
        if (name === 'backup_sources') return answers.sources ?? [];
        if (name === 'series_detail') return answers.detail;
        return null;
    }) as never);
    return {
        calls,
        count: (name: string) => calls.filter((call) => call.name === name).length,
        loads: () => calls.filter((call) => call.name === 'player_load').map((call) => call.args.url)
    };
}

const channel = { id: 3, name: 'News', streamUrl: 'http://own.test/3.ts', playlistId: 1 };

async function started() {
    const player = new PlayerController();
    await player.init();
    failover.init(player);
    return player;
}

const errorEnd = (player: PlayerController) =>
    player.handle({ player: 7, type: 'end-file', reason: 'error', error: 'loading failed' });
const fileLoaded = (player: PlayerController) => player.handle({ player: 7, type: 'file-loaded' });

// Lets the awaited calls of a failover settle without moving the player's retry timers.
async function settle() {
    for (let i = 0; i < 20; i++) await Promise.resolve();
    await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
    vi.useFakeTimers();
    settings.current = { ...DEFAULT_SETTINGS };
    localStorage.clear();
    for (const key of Object.keys(services)) delete services[key as keyof typeof services];
    failover.states = {};
    failover.worked.clear();
    failover.episodes.clear();
    failover.reset(null);
    toasts.items = [];
});

afterEach(() => {
    vi.useRealTimers();
});

describe('failover of a live channel', () => {
    it('reconnects the first load error itself, then switches to the first exact source with its toast', async () => {
        const backend = core({
            sources: [source(2, 20, { exact: false, score: 9 }), source(4, 40, { samePlaylist: true }), source(3, 30)]
        });
        const player = await started();
        await player.playChannel(channel);
        errorEnd(player);
        await settle();
        expect(player.reconnecting).toBe(true);
        expect(failover.failover).toBeNull();
        expect(backend.count('backup_sources')).toBe(0);

        errorEnd(player);
        await settle();
        expect(failover.ownFailed).toBe(true);
        expect(backend.loads().at(-1)).toBe('http://backup.test/3/30.ts');
        expect(failover.failover).toMatchObject({ phase: 'switching', source: { id: 30 } });
        expect(failover.active?.id).toBe(30);
        expect(failover.stateOf(source(3, 30))).toBe('starting');

        fileLoaded(player);
        expect(failover.failover).toBeNull();
        expect(failover.stateOf(source(3, 30))).toBe('ok');
        // The own stream never opened: the toast does not say it stopped.
        expect(toasts.items.map((toast) => toast.text)).toEqual(["The stream didn't open. Now playing from List 3."]);
    });

    it('says a stream that played stopped, and one that never opened did not open', async () => {
        core({ sources: [source(3, 30)] });
        for (const played of [true, false]) {
            failover.reset(null);
            toasts.items = [];
            const player = await started();
            await player.playChannel(channel);
            if (played) fileLoaded(player);
            errorEnd(player);
            await settle();
            errorEnd(player);
            await settle();
            expect(failover.unopened).toBe(!played);
            fileLoaded(player);
            expect(toasts.items.map((toast) => toast.text)).toEqual([
                played ? 'The stream stopped. Now playing from List 3.' : "The stream didn't open. Now playing from List 3."
            ]);
        }
    });

    it('skips down-marked sources, switches at most four times, then hands the failure back', async () => {
        const sources = [1, 2, 3, 4, 5, 6].map((n) => source(10 + n, n));
        const backend = core({ sources });
        const player = await started();
        failover.states['11:1'] = 'down';
        await player.playChannel(channel);
        errorEnd(player);
        errorEnd(player);
        await settle();
        const tried: unknown[] = [backend.loads().at(-1)];
        for (let i = 0; i < 4; i++) {
            errorEnd(player);
            await settle();
            tried.push(backend.loads().at(-1));
        }
        expect(tried).toEqual([2, 3, 4, 5, 5].map((n) => `http://backup.test/${10 + n}/${n}.ts`));
        expect(failover.failover).toEqual({ phase: 'failed' });
        expect(failover.attempts).toBe(4);
        // The player's own rules take the failure: it reconnects the last address.
        expect(player.reconnecting).toBe(true);
        // Every tried source is marked down and out of the suggestions; the unused one stays.
        expect(failover.suggestions.map((entry) => entry.id)).toEqual([6]);
        expect(backend.count('backup_sources')).toBe(1);
    });

    it('switches to nothing when only similar names exist, and lists them as suggestions', async () => {
        const similar = [1, 2, 3, 4, 5].map((n) => source(20 + n, n, { exact: false, score: n }));
        const backend = core({ sources: similar });
        const player = await started();
        await player.playChannel(channel);
        fileLoaded(player);
        errorEnd(player);
        errorEnd(player);
        await settle();
        expect(failover.failover).toEqual({ phase: 'failed' });
        expect(backend.loads().every((url) => url === 'http://own.test/3.ts')).toBe(true);
        expect(failover.suggestions.map((entry) => entry.id)).toEqual([5, 4, 3, 2]);
    });

    it('with the feature off calls no backup command and leaves the failure to the player', async () => {
        const backend = core({ sources: [source(2, 20)] });
        settings.current = { ...DEFAULT_SETTINGS, backupEnabled: false };
        const player = await started();
        await player.playChannel(channel);
        fileLoaded(player);
        errorEnd(player);
        errorEnd(player);
        await settle();
        expect(failover.failover).toBeNull();
        expect(backend.calls.filter((call) => call.name.startsWith('backup_'))).toEqual([]);
        expect(player.reconnecting).toBe(true);
    });

    it('tries the source that played for this item first next time, and a stall goes to it at once', async () => {
        const backend = core({ sources: [source(2, 20, { score: 9 }), source(3, 30, { score: 1 })] });
        const player = await started();
        failover.worked.set('live:3', '3:30');
        await player.playChannel(channel);
        fileLoaded(player);
        player.handle({ player: 7, type: 'property-change', name: 'paused-for-cache', value: true });
        await vi.advanceTimersByTimeAsync(20000);
        await settle();
        expect(backend.loads().at(-1)).toBe('http://backup.test/3/30.ts');
    });
});

describe('episodes and manual choices', () => {
    const series = { id: 50, name: 'Show' };
    const episode = { id: 'e-own', season: 1, episode_num: 2 };
    const detail = {
        info: {
            info: {},
            episodes: { '1': [{ id: '901', season: '1', episode_num: '1' }, { id: '902', season: '1', episode_num: '2' }] }
        },
        urls: { '902': 'http://other.test/series/902.mkv' }
    };

    it('plays the same episode from another series, and marks a series without it down', async () => {
        const backend = core({ detail });
        const player = await started();
        await player.playEpisode(series, episode, [episode], 'http://own.test/e.mkv');
        expect(await failover.use(source(5, 77, { name: 'Show' }), false)).toBe(true);
        expect(backend.loads().at(-1)).toBe('http://other.test/series/902.mkv');
        expect(player.osd?.text).toBe('Playing from List 5');

        backend.calls.length = 0;
        await player.playOtherEpisode({ id: 'e-own-9', season: 3, episode_num: 9 });
        expect(await failover.use(source(5, 77), false)).toBe(false);
        expect(failover.stateOf(source(5, 77))).toBe('down');
        expect(toasts.items.at(-1)?.text).toBe("This episode isn't in List 5");
        // The series was fetched once.
        expect(backend.count('series_detail')).toBe(0);
    });

    it('drops a late list for an item that is no longer playing', async () => {
        let answer: (list: BackupSource[]) => void = () => {};
        core();
        invokeMock.mockImplementation((async (name: string) => {
            if (name === 'player_create') return 7;
            if (name === 'backup_sources') return new Promise((resolve) => (answer = resolve));
            return null;
        }) as never);
        const player = await started();
        await player.playChannel(channel);
        const request = failover.load();
        await player.playChannel({ ...channel, id: 4 });
        answer([source(2, 20)]);
        await request;
        expect(failover.item).toBe('live:4');
        expect(failover.sources).toEqual([]);
    });

    it('retry from the error screen plays the active source again, else the own stream', async () => {
        const backend = core({ sources: [source(2, 20)] });
        const player = await started();
        await player.playChannel(channel);
        await failover.use(source(2, 20), true);
        failover.failover = { phase: 'failed' };
        await player.retryNow();
        await settle();
        expect(failover.failover).toBeNull();
        expect(backend.loads().at(-1)).toBe('http://backup.test/2/20.ts');
        await failover.useOwn();
        expect(failover.active).toBeNull();
        expect(backend.loads().at(-1)).toBe('http://own.test/3.ts');
    });
});
