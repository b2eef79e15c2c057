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
