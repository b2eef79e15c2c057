// The player overlay's keys. They must reach the overlay before every other window listener
// of the page: the screens' own shortcuts (and the root's) see through `defaultPrevented`
// which keys the player took. The overlay's code loads only after the first screen, later
// than those listeners are added, so the root installs this listener first and the overlay
// takes its place in it once mounted. Keys pressed before then find no player to act on.

type KeyHandler = (event: KeyboardEvent) => void;

let handler: KeyHandler | null = null;
let installed = false;

function onKeyDown(event: KeyboardEvent) {
    handler?.(event);
}

// Adds the window listener the overlay's keys go through; once, ahead of other listeners.
export function installOverlayKeys(): () => void {
    if (!installed) {
        installed = true;
        window.addEventListener('keydown', onKeyDown);
    }
    return () => {
        installed = false;
        window.removeEventListener('keydown', onKeyDown);
    };
}

// Routes the keys to `run` until the returned function is called.
export function handleOverlayKeys(run: KeyHandler): () => void {
    handler = run;
    return () => {
        if (handler === run) handler = null;
    };
}
