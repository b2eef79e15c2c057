import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn(async () => () => {})
}));

import { invoke } from '$lib/bridge';
import { holes } from '../holes.svelte';
import { MultiView } from './multi.svelte';

const invokeMock = vi.mocked(invoke);

// Answers as the core does: players numbered from 101, each player's loads from 1.
function core() {
    const calls: { name: string; args: Record<string, unknown> }[] = [];
    let next = 100;
    const loads = new Map<unknown, number>();
    invokeMock.mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
        calls.push({ name, args });
        if (name === 'player_create') return ++next;
        if (name !== 'player_load') return null;
        loads.set(args.id, (loads.get(args.id) ?? 0) + 1);
        return { load: loads.get(args.id) };
    }) as never);
    return {
        calls,
        named: (name: string) => calls.filter((call) => call.name === name),
        loadsOf: (id: number) => calls.filter((call) => call.name === 'player_load' && call.args.id === id).length
    };
}

// Lets answers already given reach the view (the timers are fake, so only promise rounds).
async function answered() {
    for (let round = 0; round < 20; round++) await Promise.resolve();
}

const channel = (id: number) => ({ id, name: `Channel ${id}`, streamUrl: `http://tv.test/${id}.ts` });

async function opened(view = new MultiView()) {
    await view.open();
    return view;
}

beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    holes.clearPrefix('');
});
afterEach(() => vi.useRealTimers());

describe('multi-view', () => {
    it('offers the last screens only until a tile is given a channel', async () => {
        core();
        const first = await opened();
        first.pickerTarget = 0;
        await first.choose(channel(1));
        await first.close();
        const view = await opened();
        expect(view.restoreOffer).toBe(true);
        view.pickerTarget = 1;
        await view.choose(channel(2));
        expect(view.restoreOffer).toBe(false);
    });

    it('destroys the players beyond a smaller layout and starts them again from the kept channels', async () => {
        const backend = core();
        const view = await opened();
        await view.setLayout('6');
        for (let index = 0; index < 6; index++) {
            view.pickerTarget = index;
            await view.choose(channel(index + 1));
        }
        expect(backend.named('player_create')).toHaveLength(6);
        await view.setLayout('2');
        expect(backend.named('player_destroy').map((call) => call.args.id)).toEqual([103, 104, 105, 106]);
        expect(view.slots.map((slot) => slot.channel?.id)).toEqual([1, 2, 3, 4, 5, 6]);
        await view.setLayout('6');
        expect(backend.named('player_create')).toHaveLength(10);
        expect(view.slots.map((slot) => slot.player)).toEqual([101, 102, 107, 108, 109, 110]);
        expect(JSON.parse(localStorage.getItem('vexa.pref.multi')!).layout).toBe('6');
    });

    it('gives the sound to the chosen tile only, and keys past the layout do nothing', async () => {
        const backend = core();
        const view = await opened();
        for (let index = 0; index < 4; index++) {
            view.pickerTarget = index;
            await view.choose(channel(index + 1));
        }
        const muted = () => {
            const last = new Map<unknown, unknown>();
            for (const call of backend.named('player_set_property'))
                if (call.args.name === 'mute') last.set(call.args.id, call.args.value);
            return [101, 102, 103, 104].map((id) => last.get(id));
        };
        view.setActive(2);
        await answered();
        expect(muted()).toEqual([true, true, false, true]);
        view.key('1');
        await answered();
        expect(muted()).toEqual([false, true, true, true]);
        view.key('5');
        expect(view.active).toBe(0);
        view.key('m');
        await answered();
        expect(muted()).toEqual([true, true, true, true]);
    });

    it('leaves the sound on the active tile when the core finishes its writes out of order', async () => {
        // The core runs property writes side by side: here each takes effect when it is
        // answered, and the answers come last first.
        const applied = new Map<string, unknown>();
        const unanswered: (() => void)[] = [];
        let next = 100;
        invokeMock.mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
            if (name === 'player_set_property')
                await new Promise<void>((resolve) =>
                    unanswered.push(() => {
                        applied.set(`${args.id}:${args.name}`, args.value);
                        resolve();
                    })
                );
            return name === 'player_create' ? ++next : null;
        }) as never);
        const view = await opened();
        for (let index = 0; index < 3; index++) {
            view.pickerTarget = index;
            await view.choose(channel(index + 1));
        }
        view.setActive(2);
        view.setActive(1);
        while (unanswered.length > 0) {
            unanswered.pop()!();
            await answered();
        }
        expect([101, 102, 103].map((id) => applied.get(`${id}:mute`))).toEqual([true, false, true]);
    });

    it('leaves M and the digits to the main player while a tile is expanded', async () => {
        core();
        const view = await opened();
        for (let index = 0; index < 2; index++) {
            view.pickerTarget = index;
            await view.choose(channel(index + 1));
        }
        await view.expand(1);
        expect([view.key('m'), view.key('1'), view.key('2')]).toEqual([false, false, false]);
        expect([view.mute, view.active]).toEqual([false, 0]);
    });

    it('reconnects ends close together later each time, and ends far apart at once', async () => {
        const backend = core();
        const view = await opened();
        view.pickerTarget = 0;
        await view.choose(channel(1));
        const end = () => view.handle({ player: 101, type: 'property-change', name: 'eof-reached', value: true });
        const waitLoad = async () => {
            const before = backend.loadsOf(101);
            let waited = 0;
            while (backend.loadsOf(101) === before && waited < 60000) {
                await vi.advanceTimersByTimeAsync(100);
                waited += 100;
            }
            return waited;
        };
        end();
        expect(await waitLoad()).toBe(100);
        await vi.advanceTimersByTimeAsync(9900);
        end(); // 10 s after the first
        expect(await waitLoad()).toBe(2000);
        end();
        expect(await waitLoad()).toBe(4000);
        await vi.advanceTimersByTimeAsync(20000);
        end();
        expect(await waitLoad()).toBe(100);
    });

    it('shows a refused load\'s text at once and never retries it', async () => {
        const backend = core();
        const refusal =
            'This address cannot be played: only network streams and the player\'s own downloads and recordings can be opened';
        const fallback = invokeMock.getMockImplementation()!;
        invokeMock.mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
            if (name === 'player_load' && args.url === 'file:///etc/hostname') {
                backend.calls.push({ name, args });
                throw refusal;
            }
            return fallback(name as never, args as never);
        }) as never);
        const view = await opened();
        view.pickerTarget = 0;
        await view.choose(channel(1));
        view.pickerTarget = 0;
        await view.choose({ id: 2, name: 'Local file', streamUrl: 'file:///etc/hostname' });
        expect(view.slots[0]).toMatchObject({ error: refusal, reconnecting: false, buffering: false });
        // The stream the refusal ended (the tile's first load) reports its end; the watchdog's
        // time passes.
        view.handle({ player: 101, type: 'end-file', reason: 'stop', error: null, load: 1 });
        view.handle({ player: 101, type: 'end-file', reason: 'error', error: 'late', load: 1 });
        view.handle({ player: 101, type: 'file-loaded', load: 1 });
        await vi.advanceTimersByTimeAsync(120000);
        expect(backend.loadsOf(101)).toBe(2);
        expect(view.slots[0]).toMatchObject({ error: refusal, reconnecting: false });
    });

    // A tile switched from one channel to another at once: the first channel's late file
    // loaded, failure and end (as libmpv reports its replacement) neither retry nor reconnect
    // the second, nor put an error on it; the second's own end still reconnects it.
    it('leaves a tile\'s next channel alone whatever the channel before still reports', async () => {
        const backend = core();
        const view = await opened();
        view.pickerTarget = 0;
        await view.choose(channel(1));
        view.handle({ player: 101, type: 'file-loaded', load: 1 });
        view.pickerTarget = 0;
        await view.choose(channel(2));
        view.handle({ player: 101, type: 'file-loaded', load: 1 });
        view.handle({ player: 101, type: 'end-file', reason: 'error', error: 'late', load: 1 });
        view.handle({ player: 101, type: 'property-change', name: 'eof-reached', value: true, load: 1 });
        view.handle({ player: 101, type: 'end-file', reason: 'eof', error: null, load: 1 });
        view.handle({ player: 101, type: 'end-file', reason: 'stop', error: null, load: 1 });
        expect(view.slots[0]).toMatchObject({ error: null, reconnecting: false });
        view.handle({ player: 101, type: 'file-loaded', load: 2 });
        await vi.advanceTimersByTimeAsync(60000);
        expect(backend.loadsOf(101)).toBe(2);
        expect(view.slots[0]).toMatchObject({ error: null, reconnecting: false });

        view.handle({ player: 101, type: 'end-file', reason: 'eof', error: null, load: 2 });
        expect(view.slots[0].reconnecting).toBe(true);
        await vi.advanceTimersByTimeAsync(100);
        expect(backend.named('player_load').at(-1)!.args.url).toBe(channel(2).streamUrl);
    });

    it('shows the error after five failed retries and takes the tile\'s hole away', async () => {
        const backend = core();
        const view = await opened();
        const tile = document.createElement('div');
        tile.getBoundingClientRect = () => ({ left: 10.4, top: 20, width: 300, height: 200 }) as DOMRect;
        Object.defineProperty(tile, 'clientWidth', { value: 300 });
        Object.defineProperty(tile, 'clientHeight', { value: 200 });
        view.tiles[0] = tile;
        view.pickerTarget = 0;
        await view.choose(channel(1));
        view.layoutPass();
        expect(holes.extra['multi:0']).toEqual({ x: 10, y: 20, width: 300, height: 200, radius: 0 });
        view.handle({ player: 101, type: 'file-loaded' });
        const fail = () => view.handle({ player: 101, type: 'end-file', reason: 'error', error: null });
        for (let i = 0; i < 5; i++) {
            fail();
            expect(view.slots[0].reconnecting).toBe(true);
            await vi.advanceTimersByTimeAsync(10000);
        }
        expect(backend.loadsOf(101)).toBe(6);
        fail();
        expect(view.slots[0]).toMatchObject({ error: 'Playback failed', reconnecting: false });
        expect(holes.extra['multi:0']).toBeUndefined();
    });

    // A refused port or a missing address: one quick second try, then the card. Its Retry
    // keeps the card (and the focus on its buttons) up, connecting, until the channel fails
    // again or plays.
    it('fails a channel that never opened after one quick second try, and keeps its card up through Retry', async () => {
        const backend = core();
        const view = await opened();
        view.pickerTarget = 0;
        await view.choose(channel(1));
        const fail = () => view.handle({ player: 101, type: 'end-file', reason: 'error', error: 'loading failed' });
        fail();
        await vi.advanceTimersByTimeAsync(1000);
        expect(backend.loadsOf(101)).toBe(2);
        fail();
        expect(view.slots[0]).toMatchObject({ error: 'loading failed', reconnecting: false, retrying: false });
        await vi.advanceTimersByTimeAsync(60000);
        expect(backend.loadsOf(101)).toBe(2);

        const retried = view.retry(0);
        expect(view.slots[0]).toMatchObject({ error: 'loading failed', retrying: true });
        await retried;
        fail();
        expect(view.slots[0]).toMatchObject({ error: 'loading failed', retrying: true });
        await vi.advanceTimersByTimeAsync(1000);
        fail();
        expect(view.slots[0]).toMatchObject({ error: 'loading failed', reconnecting: false, retrying: false });
        expect(backend.loadsOf(101)).toBe(4);

        await view.retry(0);
        view.handle({ player: 101, type: 'file-loaded' });
        expect(view.slots[0]).toMatchObject({ error: null, retrying: false });
    });

    // Making a player can take a while: the tile is named at once, and what happens to it
    // meanwhile (closed, or the player refused) is what the tile then shows.
    it('names a tile while its player is made, and leaves it as closed or as it was when making fails', async () => {
        const backend = core();
        const answer = invokeMock.getMockImplementation()!;
        let made: (() => void) | null = null;
        let refuse = false;
        invokeMock.mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
            if (name === 'player_create') {
                await new Promise<void>((resolve) => (made = resolve));
                if (refuse) throw 'no player';
            }
            return answer(name as never, args as never);
        }) as never);
        const view = await opened();
        const cases = [
            { what: 'made', act: async () => {}, channel: 'Channel 1', player: 101 },
            { what: 'closed meanwhile', act: () => view.closeTile(1), channel: null, player: null },
            { what: 'refused', act: async () => void (refuse = true), channel: null, player: null }
        ];
        for (const [index, c] of cases.entries()) {
            const starting = view.start(index, channel(1)).catch(() => {});
            await answered();
            expect(view.slots[index].channel?.name, c.what).toBe('Channel 1');
            await c.act();
            made!();
            await starting;
            expect([view.slots[index].channel?.name ?? null, view.slots[index].player], c.what).toEqual([c.channel, c.player]);
        }
        expect(backend.named('player_destroy').map((call) => call.args.id)).toEqual([102]);
    });

    it('gives a channel whose first load never answers up after its 15 s, without retrying it', async () => {
        const backend = core();
        const view = await opened();
        view.pickerTarget = 0;
        await view.choose(channel(1));
        await vi.advanceTimersByTimeAsync(14900);
        expect(view.slots[0].error).toBeNull();
        await vi.advanceTimersByTimeAsync(60000);
        expect(backend.loadsOf(101)).toBe(1);
        expect(view.slots[0]).toMatchObject({ error: "The stream isn't responding", reconnecting: false });
    });
});
