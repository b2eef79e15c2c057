import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({ ...(await importOriginal<object>()), invoke: vi.fn() }));

import { invoke } from '$lib/bridge';
import { diagnostics } from './diagnostics.svelte';

const invokeMock = vi.mocked(invoke);

interface Core {
    lastCrashSeen: unknown;
    reports?: { time: number }[];
    crashesRejection?: string;
    saveRejection?: string;
}

// A core that keeps `lastCrashSeen` and lists the reports newer than the value it is given.
function core(state: Core) {
    const asked: unknown[] = [];
    invokeMock.mockImplementation((async (name: string, args: Record<string, unknown>) => {
        if (name === 'settings_get') return state.lastCrashSeen;
        if (name === 'diag_crashes') {
            asked.push(args.lastSeen);
            if (state.crashesRejection) throw state.crashesRejection;
            if (!Number.isInteger(args.lastSeen)) throw 'invalid args `lastSeen` for command `diag_crashes`';
            return (state.reports ?? [])
                .filter((report) => report.time > (args.lastSeen as number))
                .map((report) => ({ file: `/logs/crash-${report.time}.txt`, time: report.time, summary: '' }));
        }
        if (name === 'settings_set') {
            if (state.saveRejection) throw state.saveRejection;
            state.lastCrashSeen = args.value;
            return null;
        }
        return null;
    }) as never);
    return asked;
}

beforeEach(() => {
    diagnostics.crashNoticeShown = false;
});

describe('checkCrashes', () => {
    it('shows one notice for new reports and stores the newest time; the next start shows nothing', async () => {
        const state: Core = { lastCrashSeen: null, reports: [{ time: 200 }, { time: 300 }] };
        const asked = core(state);
        await diagnostics.checkCrashes();
        expect([diagnostics.crashNoticeShown, state.lastCrashSeen]).toEqual([true, 300]);

        diagnostics.dismissCrashNotice();
        expect(diagnostics.crashNoticeShown).toBe(false);

        await diagnostics.checkCrashes();
        expect([diagnostics.crashNoticeShown, state.lastCrashSeen]).toEqual([false, 300]);
        expect(asked, 'null counts as 0').toEqual([0, 300]);
    });

    it('ends silently on every failure, and a failed save leaves the notice shown', async () => {
        const cases: { state: Core; shown: boolean }[] = [
            // The core may not have the command yet.
            { state: { lastCrashSeen: 0, reports: [{ time: 5 }], crashesRejection: 'Command diag_crashes not found' }, shown: false },
            { state: { lastCrashSeen: 'yesterday', reports: [{ time: 5 }] }, shown: false },
            { state: { lastCrashSeen: 0, reports: [] }, shown: false },
            { state: { lastCrashSeen: 0, reports: [{ time: 5 }], saveRejection: 'sqlite: database is locked' }, shown: true }
        ];
        for (const c of cases) {
            diagnostics.crashNoticeShown = false;
            core(c.state);
            await expect(diagnostics.checkCrashes()).resolves.toBeUndefined();
            expect(diagnostics.crashNoticeShown, JSON.stringify(c.state)).toBe(c.shown);
        }
    });
});
