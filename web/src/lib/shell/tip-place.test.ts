import { describe, expect, it } from 'vitest';
import { placeTip, type Box } from './tip-place';

const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });
const view = { width: 1024, height: 700, rtl: false };
const size = { width: 100, height: 24 };

describe('placeTip', () => {
    it('stands under its element, above it at the window bottom, and within the window edges', () => {
        const cases: [string, Box, { left: number; top: number }][] = [
            ['under, centred', box(400, 100, 440, 130), { left: 370, top: 136 }],
            ['above at the bottom', box(400, 660, 440, 690), { left: 370, top: 630 }],
            ['kept off the left edge', box(0, 100, 40, 130), { left: 8, top: 136 }],
            ['kept off the right edge', box(990, 100, 1024, 130), { left: 916, top: 136 }]
        ];
        for (const [what, anchor, expected] of cases) expect(placeTip(anchor, null, size, view), what).toEqual(expected);
    });

    it('keeps off the menu its element belongs to: beside it where lines end, else where they start, else under or above', () => {
        const button = box(900, 500, 930, 530);
        const cases: [string, Box, boolean, { left: number; top: number }][] = [
            // A menu at the window's right edge: no room after it, so before it, level with the button.
            ['menu at the end edge', box(760, 300, 1010, 600), false, { left: 654, top: 503 }],
            ['a menu with room after it', box(760, 300, 900, 600), false, { left: 906, top: 503 }],
            ['right to left: before it first', box(200, 300, 400, 600), true, { left: 94, top: 503 }],
            ['right to left, at the start edge', box(20, 300, 400, 600), true, { left: 406, top: 503 }],
            // As wide as the window: under it, then above it.
            ['a wide box with room under it', box(10, 300, 1014, 600), false, { left: 865, top: 606 }],
            ['a wide box at the bottom', box(10, 300, 1014, 690), false, { left: 865, top: 270 }]
        ];
        for (const [what, layer, rtl, expected] of cases)
            expect(placeTip(button, layer, size, { ...view, rtl }), what).toEqual(expected);
    });

    it('falls back to its own place when no side of the box has room', () => {
        const layer = box(10, 10, 1014, 690);
        expect(placeTip(box(400, 100, 440, 130), layer, size, view)).toEqual({ left: 370, top: 136 });
    });
});
