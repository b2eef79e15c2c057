import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn()
}));

import { invoke, listen } from '$lib/bridge';
import type { UpdateInfo } from '$lib/commands/account';
import type { Json } from '$lib/commands/json';
import { player } from './player.svelte';
import { dismissalOf, isPostponed, update, DISMISS_MS } from './update.svelte';

const invokeMock = vi.mocked(invoke);
const listenMock = vi.mocked(listen);

const offer = (more: Partial<UpdateInfo> = {}): UpdateInfo => ({
    available: true,
    version: '1.0.5',
    current: '1.0.4',
    notes: '',
    critical: false,
    canInstall: false,
    url: 'https://example.invalid/1.0.5',
    ...more
});

// The core's answers: the offer, and a settings table for the dismissal record.
function core(answer: () => UpdateInfo) {
    const stored: Record<string, unknown> = {};
    const calls: string[] = [];
    invokeMock.mockImplementation((async (name: string, args?: { key?: string; value?: unknown }) => {
        calls.push(name);
        if (name === 'update_check') return answer();
        if (name === 'settings_get') return stored[args!.key!] ?? null;
        if (name === 'settings_set') stored[args!.key!] = args!.value;
        return null;
    }) as never);
    return { stored, calls };
}

beforeEach(() => {
    update.info = null;
    update.open = false;
    update.phase = 'idle';
});

afterEach(() => {
    update.stop();
    invokeMock.mockReset();
    vi.useRealTimers();
    vi.restoreAllMocks();
    player.now = null;
});

describe('the dismissal record', () => {
    it('reads a record, a plain version text and anything else', () => {
        expect(dismissalOf({ version: '1.0.5', at: 7 })).toEqual({ version: '1.0.5', at: 7 });
        expect(dismissalOf('1.0.5')).toEqual({ version: '1.0.5', at: 0 });
        for (const value of [null, 5, ['1.0.5'], { version: '1.0.5' }, { version: 1, at: 2 }] as Json[]) expect(dismissalOf(value)).toBe(null);
        const now = 1_000_000_000_000;
        expect(isPostponed({ version: '1.0.5', at: now - DISMISS_MS }, '1.0.5', now)).toBe(true);
        expect(isPostponed({ version: '1.0.5', at: now - DISMISS_MS - 1 }, '1.0.5', now)).toBe(false);
        expect(isPostponed({ version: '1.0.5', at: now }, '1.0.6', now)).toBe(false);
        // A plain text counts as postponed at time 0: long ago.
        expect(isPostponed(dismissalOf('1.0.5'), '1.0.5', now)).toBe(false);
    });
});

describe('the update store', () => {
    it('mutes a postponed offer for three days, but not a newer one or a manual check', async () => {
        vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
        vi.setSystemTime(new Date('2026-03-01T10:00:00Z'));
        let answer = offer();
        const { stored } = core(() => answer);

        update.start();
        await vi.waitFor(() => expect(update.open).toBe(true));
        await update.later();
        expect(update.open).toBe(false);
        expect(stored.dismissedUpdate).toEqual({ version: '1.0.5', at: Date.now() });

        // The next automatic check, three hours on, stays quiet; so does one after 3 days less a ms.
        await vi.advanceTimersByTimeAsync(10_800_000);
        expect([update.checking, update.open]).toEqual([false, false]);
        vi.setSystemTime(new Date(Date.now() + DISMISS_MS - 10_800_001));
        await update.check();
        expect(update.open).toBe(false);

        // A manual check shows it at once.
        await update.check(true);
        expect(update.open).toBe(true);
        update.open = false;

        // A newer version shows at once; so does the postponed one once three days have passed.
        answer = offer({ version: '1.0.6' });
        await update.check();
        expect(update.open).toBe(true);
        update.open = false;
        answer = offer();
        vi.setSystemTime(new Date(Date.now() + 2));
        await update.check();
        expect(update.open).toBe(true);
    });

    it('shows a critical offer at once, stops what plays, and cannot be put off', async () => {
        const { stored } = core(() => offer({ critical: true }));
        stored.dismissedUpdate = { version: '1.0.5', at: Date.now() };
        player.now = { kind: 'live', channel: { id: 1, name: 'News' } } as never;
        const stop = vi.spyOn(player, 'stop').mockImplementation(async () => {
            player.now = null;
        });

        await update.check();
        expect(stop).toHaveBeenCalledTimes(1);
        expect(update.open).toBe(true);
        await update.later();
        expect(update.open).toBe(true);

        // Nothing playing: nothing to stop.
        update.open = false;
        await update.check();
        expect([stop.mock.calls.length, update.open]).toEqual([1, true]);
    });

    it('keeps the last offer when a check fails, and opens the release page for Download', async () => {
        let fail = false;
        const { calls } = core(() => {
            if (fail) throw 'Could not connect to the device service.';
            return offer({ available: false });
        });
        expect(await update.check(true)).toMatchObject({ available: false });
        fail = true;
        expect(await update.check(true)).toBe(null);
        expect([update.info?.available, update.open, update.checking]).toEqual([false, false, false]);

        fail = false;
        update.info = offer();
        update.openDownload();
        expect(invokeMock).toHaveBeenLastCalledWith('open_external', { url: 'https://example.invalid/1.0.5' });
        expect(calls).not.toContain('update_install');
    });

    it('installs only when the core can, following its progress', async () => {
        core(() => offer());
        update.info = offer();
        await update.install();
        expect(invokeMock).not.toHaveBeenCalled();

        let progress: (payload: unknown) => void = () => {};
        listenMock.mockImplementation((async (_name: string, handler: (payload: unknown) => void) => {
            progress = handler;
            return () => {};
        }) as never);
        let finish: (failure?: string) => void = () => {};
        invokeMock.mockImplementation((() =>
            new Promise((resolve, reject) => (finish = (failure) => (failure ? reject(failure) : resolve(null))))) as never);
        update.info = offer({ canInstall: true });
        const running = update.install();
        await vi.waitFor(() => expect(update.phase).toBe('download'));
        progress({ stage: 'verify', received: 10, total: 20 });
        expect([update.phase, update.received, update.total, update.installing]).toEqual(['verify', 10, 20, true]);
        finish('checksum mismatch');
        await running;
        expect([update.phase, update.error]).toEqual(['error', 'checksum mismatch']);
        expect(listenMock).toHaveBeenCalledTimes(1);
    });
});
