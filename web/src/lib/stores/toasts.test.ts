import { beforeEach, describe, expect, it, vi } from 'vitest';
import { showError, toasts } from './toasts.svelte';

const shown = () => toasts.items.map((toast) => `${toast.kind}:${toast.text}`);

describe('toast store', () => {
    beforeEach(() => {
        vi.useFakeTimers();
        toasts.items = [];
    });

    it('moves a repeated text to the newest place with its new kind and duration', () => {
        toasts.show('Saved', 'info', 1000);
        toasts.show('Other');
        toasts.show('Saved', 'error', 5000);
        expect(shown()).toEqual(['info:Other', 'error:Saved']);
        vi.advanceTimersByTime(1000); // the first timer belongs to a toast that has left
        expect(shown()).toEqual(['info:Other', 'error:Saved']);
        vi.advanceTimersByTime(2500);
        expect(shown()).toEqual(['error:Saved']);
        vi.advanceTimersByTime(1500);
        expect(shown()).toEqual([]);
    });

    it('keeps the newest four', () => {
        for (const text of ['1', '2', '3', '4', '5']) toasts.show(text);
        expect(toasts.items.map((toast) => toast.text)).toEqual(['2', '3', '4', '5']);
    });

    it('dismisses at once, and the later timer does nothing', () => {
        const first = toasts.show('a');
        toasts.show('b');
        toasts.dismiss(first);
        expect(shown()).toEqual(['info:b']);
        const before = toasts.items;
        vi.advanceTimersByTime(3500 - 1);
        expect(toasts.items).toBe(before);
    });

    it('gives increasing ids', () => {
        const a = toasts.show('x');
        const b = toasts.show('y');
        expect(b).toBe(a + 1);
    });
});

describe('showError', () => {
    it('shows the core text as it stands in an error toast', () => {
        toasts.items = [];
        showError('Command channels_query not found');
        showError({ message: 'invalid args `key` for command `settings_get`', code: 'args' });
        expect(shown()).toEqual([
            'error:Command channels_query not found',
            'error:invalid args `key` for command `settings_get`'
        ]);
    });
});
