import { afterEach, describe, expect, it, vi } from 'vitest';
import { imageUrl, localFileUrl } from './image-url';

const POSTER = 'https://img.example/p/1 2.jpg?x=1&y=2';
const ENCODED = encodeURIComponent(POSTER);

function inAppWindow() {
    window.webkit = { messageHandlers: { ipc: { postMessage: () => {} } } };
}

afterEach(() => {
    delete window.webkit;
    document.documentElement.style.fontSize = '';
    vi.unstubAllGlobals();
});

describe('imageUrl', () => {
    it('passes local and inline sources through and refuses the rest', () => {
        inAppWindow();
        const cases: { source: string | null | undefined; url: string | null }[] = [
            { source: undefined, url: null },
            { source: null, url: null },
            { source: '', url: null },
            { source: 'vexa-demo-art://news-1', url: '/demo-art/news-1.svg' },
            { source: 'data:image/png;base64,AAAA', url: 'data:image/png;base64,AAAA' },
            { source: 'BLOB:vexa://localhost/1', url: 'BLOB:vexa://localhost/1' },
            { source: 'asset://localhost/a.png', url: 'asset://localhost/a.png' },
            { source: 'ftp://host/logo.png', url: null },
            { source: 'file:///etc/passwd', url: null },
            { source: 'javascript:alert(1)', url: null },
            { source: '/relative/logo.png', url: null }
        ];
        for (const c of cases) expect(imageUrl(c.source, 100), String(c.source)).toBe(c.url);
    });

    it('asks the image scheme for the drawn width in device pixels', () => {
        inAppWindow();
        const cases = [
            { size: 100, rem: '', ratio: 1, width: 100 },
            { size: 100, rem: '', ratio: 2, width: 200 },
            { size: 100, rem: '', ratio: 1.5, width: 150 },
            // A scaled interface (root font 20 px) draws 125 px.
            { size: 100, rem: '20px', ratio: 1, width: 125 },
            // round(33.3 × 18) / 16 = 37.4375, × 1.25 = 46.796875 → 47.
            { size: 33.3, rem: '18px', ratio: 1.25, width: 47 },
            { size: 0, rem: '', ratio: 1, width: 0 }
        ];
        for (const c of cases) {
            document.documentElement.style.fontSize = c.rem;
            vi.stubGlobal('devicePixelRatio', c.ratio);
            expect(imageUrl(POSTER, c.size), JSON.stringify(c)).toBe(
                `devodor://localhost/t?w=${c.width}&u=${ENCODED}`
            );
        }
    });

    it('lowercases the scheme, which the cache requires', () => {
        inAppWindow();
        expect(imageUrl('HTTP://Host.example/Logo.PNG', 96)).toBe(
            `devodor://localhost/t?w=96&u=${encodeURIComponent('http://Host.example/Logo.PNG')}`
        );
    });

    it('uses the http form on Windows and the serving origin without a window', () => {
        vi.stubGlobal('navigator', { platform: 'Win32', userAgent: 'Mozilla/5.0 (Windows NT 10.0)' });
        expect(imageUrl(POSTER, 96)).toBe(`http://devodor.localhost/t?w=96&u=${ENCODED}`);
        vi.unstubAllGlobals();
        expect(imageUrl(POSTER, 96)).toBe(`${location.origin}/devodor/t?w=96&u=${ENCODED}`);
    });
});

describe('localFileUrl', () => {
    const PATH = '/home/me/Videos/Vexa Player/Series/Dark #1/poster.jpg';

    it('names a local file through the asset scheme in the window, and through /asset/ when served', () => {
        inAppWindow();
        expect(localFileUrl(PATH)).toBe(`asset://localhost/${encodeURIComponent(PATH)}`);
        delete window.webkit;
        expect(localFileUrl(PATH)).toBe(`${location.origin}/asset/${encodeURIComponent(PATH)}`);
    });

    it('has no address for a missing or relative path', () => {
        for (const path of [null, undefined, '', 'poster.jpg', 'https://img.example/p.jpg'])
            expect(localFileUrl(path), String(path)).toBeNull();
    });
});
