// Mounting components in the page's unit tests: each drawn into its own element of the
// document, and all taken down again after every test.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, vi } from 'vitest';

let mounted: Record<string, unknown>[] = [];

export function render<Props extends Record<string, unknown>>(component: never, props: Props): HTMLElement {
    const target = document.createElement('div');
    document.body.append(target);
    mounted.push(mount(component, { target, props }));
    flushSync();
    return target;
}

// Called once per test file: unmounts what the test drew and restores real timers.
export function unmountAfterEach() {
    afterEach(() => {
        for (const instance of mounted) unmount(instance);
        mounted = [];
        document.body.innerHTML = '';
        vi.useRealTimers();
    });
}
