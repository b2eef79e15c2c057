// Short messages at the bottom of the window. A repeated text never stacks: it moves to
// the newest place with its new duration; at most four are shown.
import { errorText } from '$lib/bridge';
import { coreText } from '$lib/i18n/core-texts';

export type ToastKind = 'info' | 'success' | 'error';

export interface Toast {
    id: number;
    text: string;
    kind: ToastKind;
    // A text the user may need to copy (an address the system could not open), shown
    // selectable after the message.
    copyable?: string;
}

const MAX_TOASTS = 4;

class ToastStore {
    items = $state.raw<Toast[]>([]);
    seq = 0;

    show(text: string, kind: ToastKind = 'info', durationMs = 3500, copyable?: string) {
        const id = ++this.seq;
        const toast: Toast = copyable ? { id, text, kind, copyable } : { id, text, kind };
        this.items = [...this.items.filter((shown) => shown.text !== text), toast].slice(-MAX_TOASTS);
        setTimeout(() => this.dismiss(id), durationMs);
        return id;
    }

    dismiss(id: number) {
        if (this.items.some((toast) => toast.id === id)) this.items = this.items.filter((toast) => toast.id !== id);
    }
}

export const toasts = new ToastStore();

// The one way a failure reaches the user: the core's rejection text (a text, or an error
// record's `message`) as it stands, or the user's sentence for one the core words itself
// (coreText), in an error toast, for the default time unless a screen asks
// for longer; with `copyable`, the text the user can copy to do by hand what failed.
export function showError(error: unknown, durationMs?: number, copyable?: string) {
    toasts.show(coreText(errorText(error)), 'error', durationMs, copyable);
}
