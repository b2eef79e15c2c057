// Types the page shares with SvelteKit and the window objects the desktop shell provides.
declare global {
    namespace App {}

    interface Window {
        // Present only inside the application's own window (WebKitGTK script message handler).
        webkit?: { messageHandlers?: { ipc?: { postMessage(message: unknown): void } } };
        __vexa_ipc_answer?: (id: number, ok: boolean, value: unknown) => void;
        __vexa_event?: (name: string, payload: unknown) => void;
    }
}

// The focus model's events (lib/focus), so that markup can take them as `onnavback={…}`.
declare module 'svelte/elements' {
    interface HTMLAttributes<T> {
        onnavmove?: (event: CustomEvent<'up' | 'down' | 'left' | 'right'> & { currentTarget: T }) => void;
        onnavedge?: (event: CustomEvent<'up' | 'down' | 'left' | 'right'> & { currentTarget: T }) => void;
        onnavkey?: (event: CustomEvent<'PageUp' | 'PageDown' | 'Home' | 'End'> & { currentTarget: T }) => void;
        onnavback?: (event: CustomEvent<null> & { currentTarget: T }) => void;
    }
}

export {};
