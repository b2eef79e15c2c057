// Mounting components in the page's unit tests: each drawn into its own element of the
// document, and all taken down again after every test.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, vi } from 'vitest';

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

// Called once per test file: the layout calls jsdom lacks (scrolling into view, watching an
// element's size) answer as no-ops.
export function stubLayout() {
    beforeAll(() => {
        Element.prototype.scrollIntoView = () => {};
        globalThis.ResizeObserver ??= class {
            observe() {}
            unobserve() {}
            disconnect() {}
        } as never;
    });
}

// Lets the answers already given arrive (a few rounds of timers), then draws what they changed.
export async function settle(rounds = 10) {
    for (let i = 0; i < rounds; i++) await new Promise((resolve) => setTimeout(resolve, 0));
    flushSync();
}
