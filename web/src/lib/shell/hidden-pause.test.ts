import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({ ...(await importOriginal<object>()), invoke: vi.fn() }));

import { invoke } from '$lib/bridge';
import { player } from '$lib/stores/player.svelte';
import { settings } from '$lib/stores/settings.svelte';
import { hiddenPause } from './hidden-pause.svelte';

let minimized = false;
let visibility: DocumentVisibilityState = 'visible';

beforeEach(() => {
    vi.useFakeTimers();
    vi.mocked(invoke).mockImplementation((async (name: string) =>
        name === 'plugin:window|is_minimized' ? minimized : null) as never);
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
    settings.current = { ...settings.current, pauseWhenHidden: true };
    player.now = { kind: 'url', url: 'http://example.test/1.ts', title: '1' };
    player.paused = false;
    player.pip = false;
    // The controller flips its state; here the toggle does only that.
    vi.spyOn(player, 'togglePause').mockImplementation(async () => {
        player.paused = !player.paused;
    });
    minimized = false;
    visibility = 'visible';
});

afterEach(() => {
    hiddenPause.resume();
    hiddenPause.stop();
    vi.useRealTimers();
});

function hide(how: 'document' | 'minimise') {
    if (how === 'document') {
        visibility = 'hidden';
        hiddenPause.onVisibilityChange(false);
    } else {
        minimized = true;
        hiddenPause.pause(); // the root layout does this after a resize of a minimised window
    }
}

describe('pause when hidden', () => {
    it('pauses while hidden or minimised and resumes when the window is back', async () => {
        hide('document');
        expect(player.paused).toBe(true);
        visibility = 'visible';
        hiddenPause.onVisibilityChange(true);
        expect(player.paused).toBe(false);

        hide('minimise');
        expect(player.paused).toBe(true);
        await vi.advanceTimersByTimeAsync(3000);
        expect(player.paused, 'still minimised').toBe(true);
        minimized = false;
        await vi.advanceTimersByTimeAsync(1000);
        expect(player.paused, 'the poll saw the window come back').toBe(false);
    });

    it('never undoes a pause the user made, and does nothing when off, idle or in picture-in-picture', () => {
        const cases: { name: string; before: () => void }[] = [
            { name: 'paused by the user', before: () => (player.paused = true) },
            { name: 'setting off', before: () => (settings.current = { ...settings.current, pauseWhenHidden: false }) },
            { name: 'nothing loaded', before: () => (player.now = null) },
            { name: 'picture-in-picture', before: () => (player.pip = true) }
        ];
        for (const c of cases) {
            settings.current = { ...settings.current, pauseWhenHidden: true };
            player.now = { kind: 'url', url: 'http://example.test/2.ts', title: '2' };
            player.paused = false;
            player.pip = false;
            c.before();
            const paused = player.paused;
            hide('document');
            hiddenPause.onVisibilityChange(true);
            expect(player.paused, c.name).toBe(paused);
            expect(player.togglePause, c.name).not.toHaveBeenCalled();
        }
    });
});
