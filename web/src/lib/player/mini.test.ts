import { describe, expect, it } from 'vitest';
import { maskSvg } from './holes.svelte';
import { cornerOf, miniRect } from './mini';

describe('mini player rectangle', () => {
    const view = { width: 1280, height: 760, rem: 16, sidebar: { width: 72, side: 'left' as const } };
    it('sits in its corner at 30 % of the window, never below 320 UI pixels', () => {
        expect(miniRect('br', view)).toEqual({ x: 876, y: 524, w: 384, h: 216 });
        expect(miniRect('tl', view)).toEqual({ x: 92, y: 20, w: 384, h: 216 });
        expect(miniRect('br', { ...view, width: 960, rem: 20 })).toEqual({ x: 935 - 400, y: 760 - 225 - 25, w: 400, h: 225 });
    });

    it('keeps clear of the sidebar on the right, where a right-to-left page has it', () => {
        const mirrored = { ...view, sidebar: { width: 72, side: 'right' as const } };
        expect(miniRect('br', mirrored)).toEqual({ x: 804, y: 524, w: 384, h: 216 });
        expect(miniRect('bl', mirrored)).toEqual({ x: 20, y: 524, w: 384, h: 216 });
    });

    it('snaps a dragged rectangle to the corner of its centre', () => {
        expect(cornerOf({ x: 100, y: 100, w: 384, h: 216 }, 1280, 760)).toBe('tl');
        expect(cornerOf({ x: 700, y: 100, w: 384, h: 216 }, 1280, 760)).toBe('tr');
        expect(cornerOf({ x: 100, y: 400, w: 384, h: 216 }, 1280, 760)).toBe('bl');
    });
});

describe('video-hole mask', () => {
    it('cuts holes relative to the element and paints covers back', () => {
        const svg = maskSvg(
            { left: 72, top: 0, width: 1208.4, height: 760 },
            [{ x: 876, y: 524, width: 384, height: 216, radius: 10 }],
            [{ x: 400, y: 300, width: 520.25, height: 300, radius: 12 }]
        );
        expect(svg).toContain('width="1208" height="760"');
        expect(svg).toContain('<rect x="804.0" y="524.0" width="384.0" height="216.0" rx="10.0" fill="black"/>');
        expect(svg).toContain('<rect x="328.0" y="300.0" width="520.3" height="300.0" rx="12.0" fill="white"/>');
        expect(svg.indexOf('fill="black"/>')).toBeLessThan(svg.indexOf('rx="12.0" fill="white"'));
    });

    it('cuts shapes to the element, and leaves out those wholly outside it', () => {
        const svg = maskSvg(
            { left: 72, top: 0, width: 1208, height: 760 },
            [{ x: 1200, y: 700, width: 384, height: 216, radius: 0 }],
            [
                { x: 0, y: 80, width: 770, height: 600, radius: 14 },
                { x: 0, y: 0, width: 50, height: 50, radius: 0 }
            ]
        );
        expect(svg).toContain('<rect x="1128.0" y="700.0" width="80.0" height="60.0" rx="0.0" fill="black"/>');
        expect(svg).toContain('<rect x="0.0" y="80.0" width="698.0" height="600.0" rx="14.0" fill="white"/>');
        expect(svg.match(/fill="white"\/>/g)).toHaveLength(2);
    });
});
