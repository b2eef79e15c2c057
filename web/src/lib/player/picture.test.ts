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
        expect(screenshotName('News\r\nAt\tTen\u0085\u007f', at)).toBe(
            'Vexa Player - News At Ten 2026-12-16T09-05-07.png'
        );
        expect(screenshotName('\n', at)).toBe('Vexa Player - Vexa Player 2026-12-16T09-05-07.png');
    });

    it('keeps screenshot names within the file system\'s 255 bytes, cut at whole characters', () => {
        const at = new Date(Date.UTC(2026, 11, 16, 9, 5, 7, 123));
        const bytes = (text: string) => new TextEncoder().encode(text).length;
        const title = (name: string) => name.slice('Vexa Player - '.length, -' 2026-12-16T09-05-07.png'.length);
        // At most 80 characters; then at most 210 bytes, which leave room for " (1000)".
        const cases: [string, string][] = [
            ['a'.repeat(100), 'a'.repeat(80)],
            ['字'.repeat(80), '字'.repeat(70)],
            ['😀'.repeat(80), '😀'.repeat(52)],
            ['a' + '字'.repeat(79), 'a' + '字'.repeat(69)]
        ];
        for (const [given, kept] of cases) {
            const name = screenshotName(given, at);
            expect(title(name), given.slice(0, 4)).toBe(kept);
            expect(bytes(name) + bytes(' (1000)')).toBeLessThanOrEqual(255);
        }
    });
});
