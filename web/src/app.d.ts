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

export {};
