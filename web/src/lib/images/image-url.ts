// Addresses of the pictures the page draws. Remote logos and posters never load directly:
// they go through the core's picture cache, which keeps copies shrunk to the width they
// are drawn at. Demo art, data, blob and asset addresses are used as they are.
import { hasAppWindow } from '$lib/bridge';

// In the application window the image scheme; the http form is how a webview that cannot
// register schemes (Windows) reaches the same handler.
const SCHEME_BASE = 'devodor://localhost';
const HTTP_SCHEME_BASE = 'http://devodor.localhost';
// Served over HTTP by `vexa-dev serve` (browser tests), the tool answers the same
// addresses on the page's own origin.
const SERVED_PATH = '/devodor';

const DEMO_ART = 'vexa-demo-art://';
const DIRECT = /^(https?|data|blob|asset):/i;
const REMOTE = /^(https?):/i;

function normalise(source: string | null | undefined): string | null {
    if (!source) return null;
    if (source.startsWith(DEMO_ART)) return `/demo-art/${source.slice(DEMO_ART.length)}.svg`;
    return DIRECT.test(source) ? source : null;
}

function onWindows(): boolean {
    if (typeof navigator === 'undefined') return false;
    return /win/i.test(`${navigator.platform ?? ''} ${navigator.userAgent ?? ''}`);
}

function base(): string {
    if (onWindows()) return HTTP_SCHEME_BASE;
    if (hasAppWindow() || typeof location === 'undefined') return SCHEME_BASE;
    return `${location.origin}${SERVED_PATH}`;
}

function rootFontSize(): number {
    if (typeof document === 'undefined') return 16;
    const size = parseFloat(getComputedStyle(document.documentElement).fontSize);
    return Number.isFinite(size) && size > 0 ? size : 16;
}

// The address to draw `source` at `size` layout units (measured at the default 16 px root
// font size), or null when there is nothing to draw. The width asked of the cache follows
// the interface scale and the screen's pixel density.
export function imageUrl(source: string | null | undefined, size: number): string | null {
    const normalised = normalise(source);
    const remote = normalised?.match(REMOTE);
    if (!normalised || !remote) return normalised;
    const css = Math.round(size * rootFontSize()) / 16;
    const ratio = (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
    const width = Math.ceil(css * ratio);
    // Schemes are case-insensitive, but the cache takes only lowercase ones.
    const address = remote[1].toLowerCase() + normalised.slice(remote[1].length);
    return `${base()}/t?w=${width}&u=${encodeURIComponent(address)}`;
}

// The address of a local file of the media folder (a download's poster or still): the
// window's asset scheme, or `vexa-dev serve`'s /asset/ path on the page's own origin. Both
// answer only files inside the folders the core opened to the page.
export function localFileUrl(path: string | null | undefined): string | null {
    if (!path || !path.startsWith('/')) return null;
    const encoded = encodeURIComponent(path);
    if (onWindows()) return `http://asset.localhost/${encoded}`;
    if (hasAppWindow() || typeof location === 'undefined') return `asset://localhost/${encoded}`;
    return `${location.origin}/asset/${encoded}`;
}
