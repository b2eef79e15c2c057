import { describe, expect, it } from 'vitest';
import { ASPECTS, mpvHex, nextAspect, screenshotName } from './picture';

describe('picture', () => {
    it('sets each aspect mode\'s properties and cycles back to the original', () => {
        const byMode = Object.fromEntries(ASPECTS.map((aspect) => [aspect.mode, aspect.props]));
        expect(byMode['21:9']['video-aspect-override']).toBe('2.35:1');
        expect(byMode.fill.keepaspect).toBe(false);
        expect(byMode.zoom['video-zoom']).toBe('0.25');
        expect(ASPECTS.map((aspect) => aspect.mode)).toEqual(['default', '16:9', '4:3', '21:9', 'fill', 'zoom']);
        expect(nextAspect('zoom')).toBe('default');
    });

    it('turns theme colours into libmpv colours', () => {
        const cases: [string, string | null][] = [
            ['  #ABC ', '#AABBCC'],
            ['#0b0C10', '#0b0C10'],
            ['rgb(300, 0, 16)', '#ff0010'],
            ['rgba(11 12 16 / 50%)', '#0b0c10'],
            ['hsl(0,0%,0%)', null],
            ['#abcd', null]
        ];
        for (const [css, hex] of cases) expect(mpvHex(css), css).toBe(hex);
    });

    it('names screenshots after the title without characters file systems refuse', () => {
        const at = new Date(Date.UTC(2026, 11, 16, 9, 5, 7, 123));
        expect(screenshotName('News/Weather', at)).toBe('Vexa Player - News Weather 2026-12-16T09-05-07.png');
        expect(screenshotName(' ?? ', at)).toBe('Vexa Player - Vexa Player 2026-12-16T09-05-07.png');
    });
});
