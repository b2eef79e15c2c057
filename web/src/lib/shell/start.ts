// The page's start, in its fixed order: settings and playlists, the window's options, the
// first screen, then the crash check. The main player follows once the first screen is up and
// the page is idle (a playback asked for sooner makes it on the spot): making it loads the
// video engine and its drawing surface, which would only hold the first screen back. The root
// layout runs it once.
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

function whenIdle(run: () => void) {
    if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: PLAYER_IDLE_CEILING_MS });
    else setTimeout(run, PLAYER_IDLE_FALLBACK_MS);
}

// `idleWork` is what the first screen does not need, run in the same idle moment before the
// main player is made.
export async function startPage(
    navigate: (path: string) => Promise<unknown>,
    currentPath: () => string,
    idleWork: () => void = () => {}
) {
    await app.init();
    // app.init has set the fatal text the content area shows instead of any screen.
    if (app.fatal !== null) return;
    if (app.settings.alwaysOnTop) void appWindow.setAlwaysOnTop(true);
    const first = firstScreen(app.playlists.length > 0, app.settings.startupPage, currentPath());
    // Not waited for: the crash check need not wait for the screen.
    const shown = first ? navigate(first).catch(() => {}) : Promise.resolve();
    void shown.then(() =>
        whenIdle(() => {
            idleWork();
            void player.init();
        })
    );
    await diagnostics.checkCrashes();
}
