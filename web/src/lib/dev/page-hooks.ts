// Helpers of the page that test scripts call (the desktop tests' scripts in the application
// window, the browser tests under `vexa-dev serve`): the image addresses the page builds,
// the player's entry points and the downloads, so a test can do what a screen would.
import { imageUrl } from '$lib/images/image-url';
import { player } from '$lib/player/controller.svelte';
import { holes } from '$lib/player/holes.svelte';
import { multi } from '$lib/player/multi/multi.svelte';
import { play } from '$lib/player/play';
import { app } from '$lib/stores/app.svelte';
import { downloadStore } from '$lib/stores/downloads.svelte';
import { failover } from '$lib/stores/failover.svelte';
import { settings } from '$lib/stores/settings.svelte';

export function installPageHooks() {
    (window as unknown as { __vexa_page: object }).__vexa_page = {
        imageUrl,
        play,
        player,
        holes,
        multi,
        app,
        failover,
        settings,
        downloads: downloadStore
    };
}
