// The page's start, in its fixed order: settings and playlists, the window's options, the
// first screen, then the crash check. The main player follows once the first screen is up
// (with its content painted, where the screen says when that is) and the page is idle (a
// playback asked for sooner makes it on the spot): making it loads the video engine and its
// drawing surface, which would only hold the first screen back. The root layout runs it once.
import { tick } from 'svelte';
import { sendFirstReadsEarly } from '$lib/home/first-reads';
import { app } from '$lib/stores/app.svelte';
import { diagnostics } from '$lib/stores/diagnostics.svelte';
import { player } from '$lib/stores/player.svelte';
import { appWindow } from '$lib/stores/window.svelte';

// The longest the main player waits for an idle moment, and the wait where the page has no
// idle callback at all.
export const PLAYER_IDLE_CEILING_MS = 2000;
export const PLAYER_IDLE_FALLBACK_MS = 500;

// Where the page goes first, or null to stay: a library without playlists can only be
// filled on the Playlists screen; otherwise the chosen start page, unless the page was
// opened on another address already.
export function firstScreen(hasPlaylists: boolean, startupPage: string, path: string): string | null {
    if (!hasPlaylists) return '/playlists';
    if (startupPage !== 'home' && path === '/') return `/${startupPage}`;
    return null;
}

// The longest a first screen holds the deferred work back while its content comes.
export const FIRST_CONTENT_CEILING_MS = 3000;

// Holds of the screens shown at start; null once the start's deferred work has gone ahead.
let holds: Set<object> | null = new Set();
let holdsReleased: (() => void) | null = null;

// A screen shown at start holds the deferred work back until its content is painted; the
// function returned releases the hold (again and later: nothing). Once the start has moved
// on, holding does nothing.
export function holdStartWork(): () => void {
    if (holds === null) return () => {};
    const hold = {};
    holds.add(hold);
    return () => {
        if (holds?.delete(hold) && holds.size === 0) holdsReleased?.();
    };
}

// Runs `release` once the frame after the next has begun, that is once what the page shows
// now has been painted.
export function afterPaint(release: () => void) {
    if (typeof requestAnimationFrame !== 'function') return void setTimeout(release, 0);
    requestAnimationFrame(() => requestAnimationFrame(() => release()));
}

// What waits for the first screen's content to be painted; null once it is (or once the start
// ended without a screen).
let contentWaiters: (() => void)[] | null = [];

// Runs `run` once the first screen's content is painted; afterwards in a microtask. Work that
// would only lay the page out again waits for it rather than delay that paint.
export function afterFirstContent(run: () => void) {
    if (contentWaiters === null) queueMicrotask(run);
    else contentWaiters.push(run);
}

function firstContentShown() {
    const waiting = contentWaiters ?? [];
    contentWaiters = null;
    for (const run of waiting) run();
}

// Settles when the screens shown at start have released their holds, or at the ceiling.
async function firstContent() {
    await tick();
    if (holds !== null && holds.size > 0) {
        await new Promise<void>((resolve) => {
            const timer = setTimeout(resolve, FIRST_CONTENT_CEILING_MS);
            holdsReleased = () => {
                clearTimeout(timer);
                resolve();
            };
        });
    }
    holds = null;
    holdsReleased = null;
}

function whenIdle(run: () => void) {
    if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: PLAYER_IDLE_CEILING_MS });
    else setTimeout(run, PLAYER_IDLE_FALLBACK_MS);
}

// The page's typeface, as the style sheet names it, and the longest the first render waits
// for it.
export const TYPEFACE = '1em "Plus Jakarta Sans Variable"';
export const TYPEFACE_CEILING_MS = 1500;

let begun: Promise<void> | null = null;

// Settles once the root layout is up. The start's loads wait for it: the loading panel follows
// a load from its mount on, and a first load that ended before would leave no welcome.
let layoutMounted: () => void = () => {};
const layoutUp = new Promise<void>((resolve) => (layoutMounted = resolve));

// The library's start (app.init), begun once, for the page opened at `path`: its reads go out
// at once, and Home's first reads follow as soon as the playlist is known where Home is the
// first screen (its category rows once the start has read the playlist's preferences).
// Later calls return the same start.
export function beginStart(path: string): Promise<void> {
    if (begun) return begun;
    const started: Promise<void> = app.init((playlistId) => {
        if (path === '/' && firstScreen(true, app.settings.startupPage, '/') === null)
            sendFirstReadsEarly(playlistId, !!app.active?.liveOnly, started);
    }, layoutUp);
    begun = started;
    return begun;
}

// Settles once the typeface's common letters are loaded (or failed, or at the ceiling). The
// first render waits for it beside the start's reads: drawn with the typeface at once, the
// first screen is laid out once rather than first in the stack's other faces (each looked up
// on the system) and again when the typeface comes.
export function typefaceLoaded(fonts: FontFaceSet | undefined = globalThis.document?.fonts): Promise<void> {
    if (!fonts) return Promise.resolve();
    return new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, TYPEFACE_CEILING_MS);
        fonts.load(TYPEFACE).then(
            () => {
                clearTimeout(timer);
                resolve();
            },
            () => {
                clearTimeout(timer);
                resolve();
            }
        );
    });
}

// `idleWork` is what the first screen does not need, run in the same idle moment before the
// main player is made. `init` is the library's start (app.init), begun by the caller as soon
// as it can be.
export async function startPage(
    navigate: (path: string) => Promise<unknown>,
    currentPath: () => string,
    idleWork: () => void = () => {},
    init: Promise<void> = app.init()
) {
    // A screen drawn with the layout's first render has taken its hold already.
    holds ??= new Set();
    contentWaiters ??= [];
    // Called from the root layout's mount, after its children's.
    layoutMounted();
    await init;
    // app.init has set the fatal text the content area shows instead of any screen.
    if (app.fatal !== null) return firstContentShown();
    if (app.settings.alwaysOnTop) void appWindow.setAlwaysOnTop(true);
    const first = firstScreen(app.playlists.length > 0, app.settings.startupPage, currentPath());
    // Not waited for: the crash check need not wait for the screen.
    const shown = first ? navigate(first).catch(() => {}) : Promise.resolve();
    void shown.then(firstContent).then(() => {
        firstContentShown();
        whenIdle(() => {
            idleWork();
            void player.init();
        });
    });
    await diagnostics.checkCrashes();
}
