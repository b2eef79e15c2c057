import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn(async () => () => {})
}));

import { invoke } from '$lib/bridge';
import type { UpdateInfo } from '$lib/commands/account';
import { player } from '$lib/player/controller.svelte';
import { toasts } from '$lib/stores/toasts.svelte';
import { update } from '$lib/stores/update.svelte';
import { render, stubLayout, unmountAfterEach } from '../mount-for-tests';
import Toasts from './Toasts.svelte';
import UpdateDialog from './UpdateDialog.svelte';

unmountAfterEach();

stubLayout();

const invokeMock = vi.mocked(invoke);

function serve(info: UpdateInfo) {
    invokeMock.mockImplementation((async (name: string) => (name === 'update_check' ? info : null)) as never);
}

const offer = (more: Partial<UpdateInfo>): UpdateInfo => ({
    available: true,
    version: '2.0.0',
    current: '1.0.4',
    notes: '- Faster guide',
    critical: false,
    canInstall: false,
    url: 'https://example.invalid/2.0.0',
    ...more
});

const dialog = () => document.querySelector<HTMLElement>('[role=dialog]');
const buttons = () => [...document.querySelectorAll('[role=dialog] button')].map((button) => button.textContent!.trim());
const back = () => dialog()!.dispatchEvent(new Event('navback', { cancelable: true }));

afterEach(() => {
    update.stop();
    update.open = false;
    update.info = null;
    invokeMock.mockReset();
    player.now = null;
    vi.restoreAllMocks();
});

describe('UpdateDialog', () => {
    it('holds a critical offer open, with Download only, and stops what plays first', async () => {
        serve(offer({ critical: true }));
        player.now = { kind: 'live', channel: { id: 1, name: 'News' } } as never;
        const stop = vi.spyOn(player, 'stop').mockImplementation(async () => {
            player.now = null;
        });
        render(UpdateDialog as never, {});
        await vi.waitFor(() => expect(dialog()).not.toBe(null));
        expect(stop).toHaveBeenCalledTimes(1);
        expect(dialog()!.querySelector('h2')!.textContent).toBe('Version 2.0.0 is available');
        expect(dialog()!.innerText ?? dialog()!.textContent).toContain('This update is required to keep using Vexa Player.');
        expect(buttons()).toEqual(['Download']);
        back();
        dialog()!.parentElement!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
        flushSync();
        expect(dialog()).not.toBe(null);

        (dialog()!.querySelector('button.download') as HTMLButtonElement).click();
        expect(invokeMock).toHaveBeenLastCalledWith('open_external', { url: 'https://example.invalid/2.0.0' });
    });

    it('names the address, to copy, when the system cannot open it', async () => {
        const url = 'https://example.invalid/2.0.0';
        invokeMock.mockImplementation((async (name: string) => {
            if (name === 'update_check') return offer({});
            if (name === 'open_external') throw 'could not open the link';
            return null;
        }) as never);
        toasts.items = [];
        render(UpdateDialog as never, {});
        await vi.waitFor(() => expect(dialog()).not.toBe(null));
        (dialog()!.querySelector('button.download') as HTMLButtonElement).click();
        await vi.waitFor(() => expect(toasts.items).toHaveLength(1));
        // Drawn from the start, without the entrance jsdom cannot animate.
        render(Toasts as never, {});
        const toast = document.querySelector<HTMLElement>('.toast.error')!;
        expect([toast.getAttribute('role'), toast.querySelector('.copyable')?.textContent]).toEqual(['alert', url]);
        expect(toast.textContent).toContain('could not open the link');
        // Its text can be selected: it is no button, and a click that ends a selection keeps it.
        expect(toast.tagName).not.toBe('BUTTON');
        window.getSelection()!.selectAllChildren(toast.querySelector('.copyable')!);
        toast.click();
        flushSync();
        expect(toasts.items).toHaveLength(1);
        window.getSelection()!.removeAllRanges();
    });

    it('offers Later for an ordinary update; Later and back close it', async () => {
        serve(offer({}));
        render(UpdateDialog as never, {});
        await vi.waitFor(() => expect(dialog()).not.toBe(null));
        expect(buttons()).toEqual(['', 'Later', 'Download']);
        expect(dialog()!.querySelector('pre')!.textContent).toBe('- Faster guide');
        back();
        flushSync();
        expect(dialog()).toBe(null);
        expect(invokeMock).toHaveBeenCalledWith('settings_set', {
            key: 'dismissedUpdate',
            value: { version: '2.0.0', at: expect.any(Number) }
        });
    });
});
