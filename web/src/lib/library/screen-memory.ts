// What brings a screen back as it was left: values in the webview's local storage under
// "vexa.pref.<name>" (kept across runs), and a map kept for the current run only. Storage
// that cannot be read or written counts as empty.
const PREFIX = 'vexa.pref.';
const memo = new Map<string, unknown>();

export function loadPref<T = unknown>(name: string): T | null {
    try {
        const text = localStorage.getItem(PREFIX + name);
        return text === null ? null : (JSON.parse(text) as T);
    } catch {
        return null;
    }
}

export function savePref(name: string, value: unknown) {
    try {
        localStorage.setItem(PREFIX + name, JSON.stringify(value));
    } catch {
        // Full or blocked: the screen simply opens fresh next time.
    }
}

export function memoGet<T = unknown>(name: string): T | undefined {
    return memo.get(name) as T | undefined;
}

export function memoSet(name: string, value: unknown) {
    memo.set(name, value);
}
