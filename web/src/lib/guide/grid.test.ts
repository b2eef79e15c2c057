import { describe, expect, it } from 'vitest';
import type { Programme } from '$lib/commands/library';
import { blockGeometry, fetchWindow, HOUR_MS, rowBlocks, stepWindow, visibleHours, WheelStepper } from './grid';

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
