// One focus for keyboard, pointer and gamepad, kept by the page itself: the focused element
// is marked with the class `focused` in keyboard mode, and the browser's focus follows only
// onto text fields and selects (and inside dialogs), so nothing else shows the webview's
// own outline. Arrows move spatially within a section, Tab cycles sections, and Escape,
// Backspace or the gamepad's second button become a cancelable `navback` event.

export type Direction = 'up' | 'down' | 'left' | 'right';

let focused: HTMLElement | null = null;
let keyboardMode = false;
let hovered: HTMLElement | null = null;
let lastPointer = { x: -1, y: -1 };
const sectionMemory = new WeakMap<Element, HTMLElement>();
let installed = false;

const SECTION = '[data-focus-section], [data-focus-layer]';

function isVisible(element: Element): boolean {
    if (!element.isConnected) return false;
    const box = element.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) return false;
    const style = getComputedStyle(element);
    return style.visibility !== 'hidden' && style.display !== 'none';
}

function isOnScreen(element: Element): boolean {
    const box = element.getBoundingClientRect();
    return box.bottom > 0 && box.right > 0 && box.top < window.innerHeight && box.left < window.innerWidth;
}

export function topLayer(): HTMLElement {
    const layers = [...document.querySelectorAll<HTMLElement>('[data-focus-layer]')].filter(isVisible);
    return layers.at(-1) ?? document.body;
}

export function focusTargets(container: Element): HTMLElement[] {
    return [...container.querySelectorAll<HTMLElement>('[data-focusable]')].filter(
        (element) =>
            isVisible(element) && !element.hasAttribute('disabled') && element.getAttribute('aria-disabled') !== 'true'
    );
}

function sectionOf(element: Element): Element {
    return element.closest(SECTION) ?? document.body;
}

function isTyping(): boolean {
    const active = document.activeElement as HTMLElement | null;
    return !!active && (active.tagName === 'INPUT' || active.tagName === 'TEXTAREA' || active.isContentEditable);
}

const isField = (element: Element) => ['INPUT', 'TEXTAREA', 'SELECT'].includes(element.tagName);

function moveBrowserFocus(element: HTMLElement) {
    if (isField(element)) element.focus({ preventScroll: true });
    else if (document.activeElement && document.activeElement !== document.body) (document.activeElement as HTMLElement).blur();
}

export function currentFocus(): HTMLElement | null {
    return focused?.isConnected ? focused : null;
}

export function isKeyboardMode(): boolean {
    return keyboardMode;
}

export function focusElement(element: HTMLElement, options: { scroll?: boolean } = {}) {
    if (focused && focused !== element) focused.classList.remove('focused');
    focused = element;
    sectionMemory.set(sectionOf(element), element);
    if (keyboardMode) element.classList.add('focused');
    if (keyboardMode || element.closest('[role="dialog"]')) moveBrowserFocus(element);
    if (keyboardMode && options.scroll !== false) element.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
}

function setKeyboardMode(on: boolean) {
    if (on === keyboardMode) return;
    keyboardMode = on;
    document.documentElement.classList.toggle('kbd-nav', on);
    const current = currentFocus();
    current?.classList.toggle('focused', on);
    if (on && current) moveBrowserFocus(current);
}

export function focusFirst(selector?: string, container: Element = topLayer()): HTMLElement | null {
    const targets = focusTargets(container);
    const target = (selector && targets.find((element) => element.matches(selector))) || targets[0];
    if (target) focusElement(target);
    return target ?? null;
}

function mainContent(): HTMLElement | null {
    return document.querySelector<HTMLElement>('main.content');
}

export function ensureFocus() {
    const layer = topLayer();
    const current = currentFocus();
    if (current && layer.contains(current)) return;
    const main = mainContent();
    if (layer === document.body && main && focusTargets(main).length) focusFirst(undefined, main);
    else focusFirst(undefined, layer);
}

// Forgets the focus when it lies inside `container`, ring and all: a control that is no
// longer shown must not keep taking the keys that press it.
export function dropFocus(container: Element) {
    const current = currentFocus();
    if (!current || !container.contains(current)) return;
    current.classList.remove('focused');
    if (document.activeElement === current) current.blur();
    focused = null;
}

// Svelte action: `use:focusable` or `use:focusable={{ autofocus: true }}`.
export function focusable(element: HTMLElement, options: { autofocus?: boolean } = {}) {
    element.setAttribute('data-focusable', '');
    if (!element.hasAttribute('tabindex')) element.tabIndex = -1;
    // An element drawn late under an open dialog or menu never takes the focus from it.
    if (options.autofocus)
        queueMicrotask(() => element.isConnected && topLayer().contains(element) && focusElement(element));
    return {
        destroy() {
            if (focused === element) focused = null;
        }
    };
}
export const registerFocusable = focusable;

// The first key press after pointer use only shows where the focus is. Returns true when
// the press ended there.
function enterKeyboardMode(): boolean {
    const layer = topLayer();
    const current = currentFocus();
    if (keyboardMode && current && layer.contains(current)) return false;
    const targets = focusTargets(layer);
    const main = mainContent();
    let entry: HTMLElement | undefined;
    if (hovered && targets.includes(hovered)) entry = hovered;
    else if (current && layer.contains(current) && isVisible(current) && isOnScreen(current)) entry = current;
    else {
        const pool = layer === document.body && main ? focusTargets(main) : targets;
        entry = pool.find(isOnScreen) ?? targets[0];
    }
    setKeyboardMode(true);
    if (entry) focusElement(entry);
    return true;
}

// The candidate that a move from `from` in `direction` reaches, or null; `move` asks it of the
// layer's targets, and a `navmove` handler may ask it of a smaller group of its own.
export function neighbour(from: HTMLElement, candidates: HTMLElement[], direction: Direction): HTMLElement | null {
    const s = from.getBoundingClientRect();
    const cx = s.left + s.width / 2;
    const cy = s.top + s.height / 2;
    let best: HTMLElement | null = null;
    let bestScore = Infinity;
    for (const candidate of candidates) {
        if (candidate === from) continue;
        const t = candidate.getBoundingClientRect();
        const dx = t.left + t.width / 2;
        const dy = t.top + t.height / 2;
        let gap: number;
        let skip: boolean;
        switch (direction) {
            case 'left':
                gap = s.left - t.right;
                skip = (t.right > s.left + 1 && t.left >= s.left) || gap < -s.width * 0.5;
                break;
            case 'right':
                gap = t.left - s.right;
                skip = (t.left < s.right - 1 && t.right <= s.right) || gap < -s.width * 0.5;
                break;
            case 'up':
                gap = s.top - t.bottom;
                skip = (t.bottom > s.top + 1 && t.top >= s.top) || gap < -s.height * 0.5;
                break;
            case 'down':
                gap = t.top - s.bottom;
                skip = (t.top < s.bottom - 1 && t.bottom <= s.bottom) || gap < -s.height * 0.5;
                break;
        }
        if (skip) continue;
        const horizontal = direction === 'left' || direction === 'right';
        const cross = horizontal ? Math.abs(dy - cy) : Math.abs(dx - cx);
        const overlap = horizontal
            ? Math.min(s.bottom, t.bottom) - Math.max(s.top, t.top)
            : Math.min(s.right, t.right) - Math.max(s.left, t.left);
        const score = Math.max(0, gap) ** 2 + (overlap > 0 ? cross ** 2 * 0.1 : cross ** 2 * 2 + 1_000_000);
        if (score < bestScore) {
            bestScore = score;
            best = candidate;
        }
    }
    return best;
}

function dispatch(target: EventTarget, name: string, detail: unknown, cancelable: boolean): boolean {
    const event = new CustomEvent(name, { detail, bubbles: true, cancelable });
    target.dispatchEvent(event);
    return event.defaultPrevented;
}

export function move(direction: Direction, acrossSections = false) {
    if (enterKeyboardMode()) return;
    const current = currentFocus();
    if (!current) return;
    if (dispatch(current, 'navmove', direction, true)) return;
    const layer = topLayer();
    const section = sectionOf(current);
    const candidates = focusTargets(layer).filter((element) => acrossSections || sectionOf(element) === section);
    const next = neighbour(current, candidates, direction);
    if (next) focusElement(next);
    else dispatch(current, 'navedge', direction, false);
}

function cycleSections(backwards: boolean) {
    if (enterKeyboardMode()) return;
    const targets = focusTargets(topLayer());
    const sections: Element[] = [];
    for (const target of targets) {
        const section = sectionOf(target);
        if (!sections.includes(section)) sections.push(section);
    }
    if (sections.length < 2) return;
    const current = currentFocus();
    const at = current ? sections.indexOf(sectionOf(current)) : -1;
    const index = at < 0 ? 0 : (at + (backwards ? -1 : 1) + sections.length) % sections.length;
    const section = sections[index];
    const inSection = targets.filter((target) => sectionOf(target) === section);
    const remembered = sectionMemory.get(section);
    const target =
        (remembered && inSection.includes(remembered) ? remembered : undefined) ??
        inSection.find(isOnScreen) ??
        inSection[0];
    if (target) focusElement(target);
}

// Tab in a passive layer whose owner keeps its keys (the full player): as everywhere, the first
// press only shows where the focus is; the next ones step through the layer's targets in
// document order, wrapping. Returns the element focused.
export function stepFocus(backwards = false, container: Element = topLayer()): HTMLElement | null {
    if (enterKeyboardMode()) return currentFocus();
    const targets = focusTargets(container);
    if (!targets.length) return null;
    const current = currentFocus();
    const at = current ? targets.indexOf(current) : -1;
    const next = at < 0 ? targets[0] : targets[(at + (backwards ? -1 : 1) + targets.length) % targets.length];
    focusElement(next);
    return next;
}

function activate() {
    const current = currentFocus();
    if (!current) return;
    if (isField(current)) current.focus();
    else current.click();
}

// Sends the back request; true when a dialog, panel or screen answered it.
export function navigateBack(): boolean {
    const layer = topLayer();
    const current = currentFocus();
    const target = current && layer.contains(current) ? current : layer;
    return dispatch(target, 'navback', null, true);
}

const ARROWS: Record<string, Direction> = { ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right' };

function onKeyDown(event: KeyboardEvent) {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    const passive = topLayer().hasAttribute('data-focus-passive');
    const typing = isTyping();
    const key = event.key;
    if (key in ARROWS) {
        if (passive || (typing && (key === 'ArrowLeft' || key === 'ArrowRight'))) return;
        event.preventDefault();
        move(ARROWS[key]);
    } else if (key === 'Tab') {
        if (passive || document.activeElement?.tagName === 'TEXTAREA') return;
        event.preventDefault();
        cycleSections(event.shiftKey);
    } else if (key === 'PageUp' || key === 'PageDown' || key === 'Home' || key === 'End') {
        if (typing || passive) return;
        if (!keyboardMode) enterKeyboardMode();
        const current = currentFocus();
        if (current && dispatch(current, 'navkey', key, true)) event.preventDefault();
    } else if (key === 'Enter' || key === ' ') {
        if (typing || passive || !keyboardMode) return;
        event.preventDefault();
        activate();
    } else if (key === 'Escape' || key === 'Backspace' || key === 'BrowserBack' || key === 'GoBack') {
        if (key === 'Backspace' && typing) return;
        const field = document.activeElement as HTMLInputElement | null;
        if (key === 'Escape' && field?.tagName === 'INPUT' && field.type === 'search' && field.value) {
            event.preventDefault();
            field.value = '';
            field.dispatchEvent(new Event('input', { bubbles: true }));
            return;
        }
        if (navigateBack()) event.preventDefault();
    }
}

function onMouseMove(event: MouseEvent) {
    hovered = (event.target as Element | null)?.closest?.<HTMLElement>('[data-focusable]') ?? null;
    // Scrolling and layout changes fire moves without the pointer moving: keep the mode then.
    if (event.screenX === lastPointer.x && event.screenY === lastPointer.y) return;
    lastPointer = { x: event.screenX, y: event.screenY };
    setKeyboardMode(false);
}

function onMouseDown(event: MouseEvent) {
    setKeyboardMode(false);
    const target = (event.target as Element | null)?.closest?.<HTMLElement>('[data-focusable]');
    if (target) focusElement(target, { scroll: false });
}

// Gamepad: polled once per animation frame while one is connected.
const GAMEPAD_REPEAT_MS = 180;
const pads = new Map<number, { direction: Direction | null; at: number; a: boolean; b: boolean }>();
let polling = false;

function padDirection(pad: Gamepad): Direction | null {
    const pressed = (index: number) => !!pad.buttons[index]?.pressed;
    const axis = (index: number) => pad.axes[index] ?? 0;
    if (pressed(12) || axis(1) < -0.6) return 'up';
    if (pressed(13) || axis(1) > 0.6) return 'down';
    if (pressed(14) || axis(0) < -0.6) return 'left';
    if (pressed(15) || axis(0) > 0.6) return 'right';
    return null;
}

function pollGamepads() {
    const connected = [...(navigator.getGamepads?.() ?? [])].filter((pad): pad is Gamepad => !!pad?.connected);
    if (!connected.length) {
        polling = false;
        return;
    }
    const now = performance.now();
    for (const pad of connected) {
        const state = pads.get(pad.index) ?? { direction: null, at: 0, a: false, b: false };
        const direction = padDirection(pad);
        if (!direction) state.direction = null;
        else if (direction !== state.direction || now - state.at > GAMEPAD_REPEAT_MS) {
            state.direction = direction;
            state.at = now;
            move(direction, true);
        }
        const a = !!pad.buttons[0]?.pressed;
        const b = !!pad.buttons[1]?.pressed;
        if (a && !state.a && !enterKeyboardMode()) activate();
        if (b && !state.b) navigateBack();
        state.a = a;
        state.b = b;
        pads.set(pad.index, state);
    }
    requestAnimationFrame(pollGamepads);
}

function startPolling() {
    if (polling || !navigator.getGamepads) return;
    polling = true;
    requestAnimationFrame(pollGamepads);
}

export function installFocusModel() {
    if (installed) return;
    installed = true;
    document.addEventListener('keydown', onKeyDown, true);
    document.addEventListener('mousemove', onMouseMove, { passive: true });
    // A pointer leaving the window fires on the root element; the document itself never sees it.
    document.documentElement.addEventListener('mouseleave', () => (hovered = null));
    document.addEventListener('mousedown', onMouseDown, true);
    window.addEventListener('gamepadconnected', startPolling);
    startPolling();
}
