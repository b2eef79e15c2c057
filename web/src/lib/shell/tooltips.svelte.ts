// The tooltips of the page's elements that carry a `title`, drawn by the page (Tooltip.svelte)
// rather than by the webview, whose own stays where the pointer last rested until the pointer
// moves again, over whatever came in its element's place: a page tooltip goes as soon as its
// element goes or is covered (a dialog, a menu's backdrop, a new screen), and when the element
// is pressed, a key typed or something scrolled. The application's window turns the webview's
// own off. Page code only.
import type { Box } from './tip-place';

const SHOW_AFTER_MS = 500;
// A menu, panel or dialog that a tooltip keeps clear of; one as large as the window (the full
// player's layer) leaves no room beside it and counts as none.
const LAYERS = '[data-focus-layer], [role="dialog"], [role="menu"], [role="listbox"]';
const WHOLE_WINDOW = 0.9;

export interface ShownTip {
    text: string;
    anchor: Box;
    layer: Box | null;
}

const boxOf = (element: Element): Box => {
    const { left, top, right, bottom } = element.getBoundingClientRect();
    return { left, top, right, bottom };
};

function titleOf(element: Element): string {
    return element.getAttribute('title')?.trim() ?? '';
}

function titled(target: EventTarget | null): Element | null {
    const element = target instanceof Element ? target.closest('[title]') : null;
    return element && titleOf(element) ? element : null;
}

function layerOf(element: Element): Box | null {
    const layer = element.parentElement?.closest(LAYERS);
    if (!layer) return null;
    const box = boxOf(layer);
    const whole =
        box.right - box.left >= window.innerWidth * WHOLE_WINDOW && box.bottom - box.top >= window.innerHeight * WHOLE_WINDOW;
    return whole ? null : box;
}

class Tooltips {
    shown = $state.raw<ShownTip | null>(null);

    // The element the pointer rests on and whose tooltip shows or is about to.
    #anchor: Element | null = null;
    // The element last pressed: its tooltip stays away until the pointer has left it.
    #pressed: Element | null = null;
    #timer: ReturnType<typeof setTimeout> | undefined;
    #pointer = { x: 0, y: 0 };
    #watch: MutationObserver | null = null;

    install(): () => void {
        const listeners: [EventTarget, string, (event: Event) => void][] = [
            [document, 'pointerover', (event) => this.#over(event as PointerEvent)],
            [document, 'pointerout', (event) => this.#out(event as PointerEvent)],
            [document, 'pointermove', (event) => this.#move(event as PointerEvent)],
            [document, 'pointerdown', () => this.#press()],
            [document, 'keydown', () => this.#press()],
            [document, 'wheel', () => this.#press()],
            [document, 'scroll', () => this.#leave()],
            // The window's own blur alone: an element's, which Svelte may cause while it updates the
            // document, passes by the window in the capture phase too.
            [window, 'blur', (event) => event.target === window && this.#leave()],
            [document, 'visibilitychange', () => this.#leave()]
        ];
        for (const [target, name, listener] of listeners) target.addEventListener(name, listener, { capture: true, passive: true });
        return () => {
            for (const [target, name, listener] of listeners) target.removeEventListener(name, listener, { capture: true });
            this.#leave();
        };
    }

    #over(event: PointerEvent) {
        this.#move(event);
        if (event.pointerType === 'touch') return;
        const element = titled(event.target);
        if (element === this.#anchor) return;
        this.#leave();
        if (!element || element === this.#pressed) return;
        this.#anchor = element;
        this.#timer = setTimeout(() => this.#show(), SHOW_AFTER_MS);
        this.#watch = new MutationObserver(() => this.#check());
        this.#watch.observe(document.body, { subtree: true, childList: true, attributes: true });
    }

    #out(event: PointerEvent) {
        const into = event.relatedTarget instanceof Node ? event.relatedTarget : null;
        if (this.#pressed && !(into && this.#pressed.contains(into))) this.#pressed = null;
        if (this.#anchor && !(into && this.#anchor.contains(into))) this.#leave();
    }

    #move(event: PointerEvent) {
        this.#pointer = { x: event.clientX, y: event.clientY };
    }

    #press() {
        this.#pressed = this.#anchor;
        this.#leave();
    }

    #show() {
        const anchor = this.#anchor;
        if (!anchor || !this.#stillThere(anchor)) return this.#leave();
        this.shown = { text: titleOf(anchor), anchor: boxOf(anchor), layer: layerOf(anchor) };
    }

    // Whether the element is still in the document, still has its title and still lies under
    // the pointer, uncovered.
    #stillThere(anchor: Element): boolean {
        if (!anchor.isConnected || !titleOf(anchor)) return false;
        const top = document.elementFromPoint(this.#pointer.x, this.#pointer.y);
        return top !== null && anchor.contains(top);
    }

    #check() {
        const anchor = this.#anchor;
        if (!anchor) return;
        if (!this.#stillThere(anchor)) return this.#leave();
        const text = titleOf(anchor);
        if (this.shown && this.shown.text !== text) this.shown = { ...this.shown, text };
    }

    #hide() {
        clearTimeout(this.#timer);
        this.shown = null;
    }

    #leave() {
        this.#hide();
        this.#watch?.disconnect();
        this.#watch = null;
        this.#anchor = null;
    }
}

export const tooltips = new Tooltips();
