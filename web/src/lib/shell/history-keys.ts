// Back and forward from the keyboard. On macOS they are Command with [ and ], or with the
// arrows. Linux desktops keep Super (the Command key's place) for themselves, so there the
// keys are Alt+Left and Alt+Right, as in the browsers. The arrows leave a text field to
// its caret; the mouse's back and forward buttons are handled beside this.

export type HistoryStep = 'back' | 'forward';

type KeyEvent = Pick<KeyboardEvent, 'key' | 'metaKey' | 'altKey' | 'ctrlKey' | 'shiftKey' | 'target'>;

function inTextField(event: KeyEvent): boolean {
    const tag = (event.target as Element | null)?.tagName ?? '';
    return tag === 'INPUT' || tag === 'TEXTAREA';
}

// The history step a key press stands for, or null.
export function historyKey(event: KeyEvent, mac: boolean): HistoryStep | null {
    if (event.ctrlKey || event.shiftKey) return null;
    if (mac) {
        if (!event.metaKey || event.altKey) return null;
        if (event.key === '[') return 'back';
        if (event.key === ']') return 'forward';
    } else if (!event.altKey || event.metaKey) {
        return null;
    }
    if (inTextField(event)) return null;
    if (event.key === 'ArrowLeft') return 'back';
    if (event.key === 'ArrowRight') return 'forward';
    return null;
}
