// The page's start, in its fixed order: settings and playlists, the main player, the window's
// options, the first screen, then the crash check. The root layout runs it once.
import { app } from '$lib/stores/app.svelte';
import { diagnostics } from '$lib/stores/diagnostics.svelte';
import { player } from '$lib/stores/player.svelte';
import { appWindow } from '$lib/stores/window.svelte';

// Where the page goes first, or null to stay: a library without playlists can only be
// filled on the Playlists screen; otherwise the chosen start page, unless the page was
// opened on another address already.
export function firstScreen(hasPlaylists: boolean, startupPage: string, path: string): string | null {
    if (!hasPlaylists) return '/playlists';
    if (startupPage !== 'home' && path === '/') return `/${startupPage}`;
    return null;
}

export async function startPage(navigate: (path: string) => Promise<unknown>, currentPath: () => string) {
    await app.init();
    // app.init has set the fatal text the content area shows instead of any screen.
    if (app.fatal !== null) return;
    await player.init();
    if (app.settings.alwaysOnTop) void appWindow.setAlwaysOnTop(true);
    const first = firstScreen(app.playlists.length > 0, app.settings.startupPage, currentPath());
    // Not waited for: the crash check need not wait for the screen.
    if (first) navigate(first).catch(() => {});
    await diagnostics.checkCrashes();
}
