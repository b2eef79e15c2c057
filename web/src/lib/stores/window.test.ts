import { describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({ ...(await importOriginal<object>()), invoke: vi.fn() }));

import { invoke } from '$lib/bridge';
import { toasts } from './toasts.svelte';
import { appWindow } from './window.svelte';

describe('window changes', () => {
    it('ask the main window, and a refusal is shown in the core words', async () => {
        const cases = [
            { change: () => appWindow.startDragging(), name: 'plugin:window|start_dragging', args: { label: 'main' } },
            { change: () => appWindow.toggleMaximize(), name: 'plugin:window|toggle_maximize', args: { label: 'main' } },
            { change: () => appWindow.setTheme('light'), name: 'plugin:window|set_theme', args: { label: 'main', value: 'light' } }
        ];
        for (const c of cases) {
            toasts.items = [];
            vi.mocked(invoke).mockResolvedValueOnce(null);
            await c.change();
            expect(vi.mocked(invoke)).toHaveBeenLastCalledWith(c.name, c.args);
            expect(toasts.items, c.name).toEqual([]);

            vi.mocked(invoke).mockRejectedValueOnce(`Command ${c.name} not allowed by ACL`);
            await expect(c.change()).resolves.toBeUndefined();
            expect(toasts.items.map((toast) => [toast.kind, toast.text])).toEqual([
                ['error', `Command ${c.name} not allowed by ACL`]
            ]);
        }
    });
});
