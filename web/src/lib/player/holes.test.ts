import { flushSync } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { stubLayout } from '$lib/components/mount-for-tests';
import { cover, holes, videoHole } from './holes.svelte';

stubLayout();

// An element laid out at the given box (jsdom lays nothing out).
function placed(tag: string, box: { left: number; top: number; width: number; height: number }, parent: Element) {
    const element = document.createElement(tag);
    element.getBoundingClientRect = () => ({ ...box, x: box.left, y: box.top, right: box.left + box.width, bottom: box.top + box.height, toJSON: () => box });
    Object.defineProperty(element, 'offsetWidth', { value: box.width });
    Object.defineProperty(element, 'offsetHeight', { value: box.height });
    parent.appendChild(element);
    return element;
}

const maskOf = (element: HTMLElement) => decodeURIComponent(element.style.getPropertyValue('--hole-img'));

describe('video-hole masks and covers', () => {
    const stops: (() => void)[] = [];
    afterEach(() => {
        for (const stop of stops.splice(0)) stop();
        holes.setHole('test', null);
        document.body.replaceChildren();
    });

    it('paints back the covers drawn inside the masked layer, and is not rebuilt for one drawn above it', () => {
        const main = placed('main', { left: 72, top: 0, width: 1208, height: 760 }, document.body);
        stops.push(videoHole(main).destroy);
        holes.setHole('test', { x: 700, y: 100, width: 480, height: 270, radius: 0 });
        flushSync();
        const holed = maskOf(main);
        expect(holed).toContain('fill="black"');

        // A dialog at the top of the document, over the hole: the mask stays as it was.
        const dialog = placed('div', { left: 600, top: 80, width: 640, height: 500 }, document.body);
        const dialogCover = cover(dialog);
        stops.push(() => dialogCover.destroy());
        flushSync();
        expect(maskOf(main)).toBe(holed);

        // A box drawn inside the masked layer over the hole is painted back.
        const panel = placed('div', { left: 650, top: 90, width: 300, height: 200 }, main);
        const panelCover = cover(panel);
        flushSync();
        expect(maskOf(main)).toContain('<rect x="578.0" y="90.0" width="300.0" height="200.0" rx="0.0" fill="white"/>');
        panelCover.destroy();
        flushSync();
        expect(maskOf(main)).toBe(holed);
    });
});
