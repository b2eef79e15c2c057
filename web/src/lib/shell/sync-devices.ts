// Device sync's hook on navigation: opening a screen whose content another device may have
// changed asks the core for a pull, at most once in ten seconds; a failed pull is ignored.
const PULL_PATHS = ['/live', '/movies', '/series', '/guide'];
export const PULL_GAP_MS = 10_000;

export function pullsOnArrival(path: string): boolean {
    return PULL_PATHS.some((root) => path === root || path.startsWith(`${root}/`));
}

// Answers the hook to call with the path of each completed navigation.
export function navigationPull(pull: () => Promise<unknown>, now: () => number = Date.now) {
    let lastPull = 0;
    return (path: string) => {
        if (!pullsOnArrival(path)) return;
        const time = now();
        if (time - lastPull < PULL_GAP_MS) return;
        lastPull = time;
        pull().catch(() => {});
    };
}

// Answers the hook to call with the document's visibility. The core may run calls in any
// order, and a "hidden" overtaken by the "visible" after it would leave the engine believing
// the page hidden, with no timed pull for good: each call is sent once the one before has
// answered. Failures are ignored.
export function foregroundReporter(send: (foreground: boolean) => Promise<unknown>) {
    let previous: Promise<unknown> = Promise.resolve();
    return (foreground: boolean) => {
        previous = previous.then(() => send(foreground)).catch(() => {});
    };
}
