import { describe, expect, it } from 'vitest';
import type { Programme } from '$lib/commands/library';
import {
    blockGeometry,
    fetchWindow,
    glidingStart,
    HOUR_MS,
    MOVE_MS,
    pickerDays,
    relativeDayKey,
    rowBlocks,
    sideBlock,
    startOnDay,
    stepWindow,
    viewDay,
    visibleHours,
    WheelStepper,
    windowForBlock
} from './grid';

const T0 = Date.UTC(2026, 11, 16, 10); // a whole hour
const MIN = 60_000;

let nextId = 1;
function prog(title: string, startMin: number, endMin: number): Programme {
    return {
        id: nextId++,
        channelTvgId: 'a',
        title,
        description: null,
        startTime: T0 + startMin * MIN,
        endTime: T0 + endMin * MIN,
        category: null
    };
}

// Each block as "title start-end" in minutes from T0; placeholders as "·".
const describeRow = (programmes: Programme[] | undefined, from = T0, to = T0 + 3 * HOUR_MS) =>
    rowBlocks('a', programmes, from, to, '·').map(
        (b) => `${b.title} ${(b.startTime - T0) / MIN}-${(b.endTime - T0) / MIN}`
    );

describe('guide row blocks', () => {
    it.each([
        ['a row without tvg id is all placeholders, split at the hours', [], ['· 0-60', '· 60-120', '· 120-180']],
        [
            'equal starts keep the longer only',
            [prog('Short', 0, 30), prog('Long', 0, 90), prog('Next', 90, 180)],
            ['Long 0-90', 'Next 90-180']
        ],
        [
            'a programme starting inside the previous one cuts it',
            [prog('First', 0, 90), prog('Second', 60, 180)],
            ['First 0-60', 'Second 60-180']
        ],
        [
            'a programme wholly inside the previous one is not shown',
            [prog('Film', 0, 120), prog('Inside', 30, 60), prog('Late', 120, 180)],
            ['Film 0-120', 'Late 120-180']
        ],
        [
            'gaps are split at the hours',
            [prog('Early', 0, 20), prog('Late', 150, 180)],
            ['Early 0-20', '· 20-60', '· 60-120', '· 120-150', 'Late 150-180']
        ],
        [
            'the first programme may begin before the window, and one after it is dropped',
            [prog('Night', -90, 30), prog('Beyond', 180, 240)],
            ['Night -90-30', '· 30-60', '· 60-120', '· 120-180']
        ]
    ])('%s', (_name, programmes, expected) => {
        expect(describeRow(programmes as Programme[])).toEqual(expected);
    });

    it('shows nothing while the programmes are loading, and gives placeholders negative minute ids', () => {
        expect(describeRow(undefined)).toEqual([]);
        const [first] = rowBlocks('a', [], T0, T0 + HOUR_MS, '·');
        expect(first.id).toBe(-(T0 / MIN));
        expect(first.placeholder).toBe(true);
    });
});

describe('guide geometry and time', () => {
    it('places blocks inside the view and leaves out slivers', () => {
        const block = (s: number, e: number) => ({ startTime: T0 + s * MIN, endTime: T0 + e * MIN });
        expect(blockGeometry(block(-30, 60), T0, 2, 300, 6)).toEqual({ left: 0, width: 294 });
        expect(blockGeometry(block(90, 200), T0, 2, 300, 6)).toEqual({ left: 450, width: 144 });
        expect(blockGeometry(block(-60, 0), T0, 2, 300, 6)).toBeNull();
        expect(blockGeometry(block(0, 0.1), T0, 2, 300, 6)).toBeNull();
        // A one-minute gap is 5 px, less than the space between blocks: drawn empty.
        expect(blockGeometry(block(30, 31), T0, 2, 300, 6)).toEqual({ left: 150, width: 0 });
    });

    it('widens the fetch window to whole hours around the view', () => {
        expect(fetchWindow(T0 + 30 * MIN, 2.5)).toEqual({ from: T0 - HOUR_MS, to: T0 + 4 * HOUR_MS });
    });

    it('steps the window to half hours and sizes the view', () => {
        expect(stepWindow(T0 + 30 * MIN, 1)).toBe(T0 + 90 * MIN);
        expect(stepWindow(T0, -1)).toBe(T0 - 60 * MIN); // 10:00 − 1 h + 15 min floors to 9:00
        expect(visibleHours(1280, 300)).toBe(3);
        expect(visibleHours(600, 300)).toBe(2);
        expect(visibleHours(5000, 300)).toBe(8);
    });

    it('moves once per 60 px of horizontal wheel, then rests for 180 ms', () => {
        const wheel = new WheelStepper();
        expect([wheel.add(25, 0), wheel.add(25, 10), wheel.add(25, 20)]).toEqual([0, 0, 1]);
        expect(wheel.add(100, 150)).toBe(0);
        expect(wheel.add(-70, 300)).toBe(-1);
    });
});

describe('guide window moves', () => {
    // Blocks of one row, in minutes from T0 (10:00).
    const row = [prog('A', 0, 60), prog('B', 60, 90), prog('C', 90, 300), prog('D', 300, 330)];
    const at = (min: number) => T0 + min * MIN;

    it.each([
        // focused, direction, window start (min), hours → the block focused next, new window start (min)
        ['B', 'right', 0, 1.5, 'C', 90], // C begins at the edge: the window moves to its start
        ['C', 'right', 60, 3, 'D', 180], // D fits: the window shows its end and half an hour beyond
        ['D', 'right', 180, 3, 'D', 210], // nothing further: the same block, and still half an hour on
        ['B', 'left', 60, 3, 'A', 0], // A shows whole
        ['C', 'left', 150, 2, 'B', 60], // B cut at 120: the window moves back to show it
        ['A', 'left', 0, 3, 'A', -30] // nothing earlier: the same block, half an hour back
    ] as const)('%s → %s from %i min over %f h reaches %s at %i min', (from, direction, start, hours, to, next) => {
        const focused = row.find((b) => b.title === from)!;
        const target = sideBlock(row, focused, direction);
        expect(target.title).toBe(to);
        expect((windowForBlock(target, at(start), hours, direction) - T0) / MIN).toBe(next);
    });

    it('glides a move of up to 12 hours over 240 ms and jumps a longer one', () => {
        const twoHours = 2 * HOUR_MS;
        expect(glidingStart(T0, T0 + twoHours, 0)).toBe(T0);
        const half = glidingStart(T0, T0 + twoHours, MOVE_MS / 2);
        expect(half).toBeGreaterThan(T0 + twoHours / 2); // eases out: more than half the way at half time
        expect(half).toBeLessThan(T0 + twoHours);
        expect(glidingStart(T0, T0 + twoHours, MOVE_MS)).toBe(T0 + twoHours);
        expect(glidingStart(T0, T0 - 12 * HOUR_MS, 10)).toBeLessThan(T0);
        expect(glidingStart(T0, T0 + 13 * HOUR_MS, 0)).toBe(T0 + 13 * HOUR_MS);
    });
});

describe('guide day picker', () => {
    it('lists ten local days around today and keeps the time of day of now', () => {
        const now = new Date(2026, 2, 27, 14, 47).getTime(); // a Friday, local time
        const days = pickerDays(now);
        expect(days).toHaveLength(10);
        expect(days.map((day) => new Date(day).getDate())).toEqual([24, 25, 26, 27, 28, 29, 30, 31, 1, 2]);
        expect(days.every((day) => new Date(day).getHours() === 0 && new Date(day).getMinutes() === 0)).toBe(true);
        expect(days.map((day) => relativeDayKey(day, now))).toEqual([
            null,
            null,
            'guide.yesterday',
            'guide.today',
            'guide.tomorrow',
            null,
            null,
            null,
            null,
            null
        ]);
        const start = new Date(startOnDay(days[5], now));
        expect([start.getDate(), start.getHours(), start.getMinutes()]).toEqual([29, 14, 30]);
        expect(viewDay(new Date(2026, 2, 26, 23, 30).getTime())).toBe(days[3]);
    });
});
