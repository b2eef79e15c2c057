import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentFocus, focusElement, installFocusModel, isKeyboardMode, registerFocusable } from './focus';

// jsdom lays nothing out: each element gets the box the test gives it.
type Box = [left: number, top: number, width: number, height: number];

function place(element: HTMLElement, [left, top, width, height]: Box) {
    element.getBoundingClientRect = () =>
        ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top }) as DOMRect;
}

function target(id: string, box: Box, parent: Element, tag = 'button'): HTMLElement {
    const element = document.createElement(tag);
    element.id = id;
    place(element, box);
    parent.append(element);
    registerFocusable(element);
    return element;
}

function section(parent: Element = document.body, attribute = 'data-focus-section'): HTMLElement {
    const element = document.createElement('div');
    element.setAttribute(attribute, '');
    place(element, [0, 0, 1000, 700]);
    parent.append(element);
    return element;
}

function press(key: string, init: KeyboardEventInit = {}) {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
    (document.activeElement ?? document.body).dispatchEvent(event);
    return event;
}

const focusedId = () => currentFocus()?.id ?? null;

// Leaves keyboard mode as a mouse press does, with nothing under the pointer.
function usePointer() {
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
}

beforeAll(() => {
    window.scrollTo = () => {};
    Element.prototype.scrollIntoView = () => {};
    installFocusModel();
});

beforeEach(() => {
    document.body.replaceChildren();
    usePointer();
});

describe('arrow keys', () => {
    // A grid of 100 × 100 cards, 20 apart: a1 b1 c1 over a2 b2 c2.
    function grid() {
        const main = section();
        const cards: Record<string, HTMLElement> = {};
        ['a', 'b', 'c'].forEach((column, x) =>
            [1, 2].forEach((row, y) => {
                const id = `${column}${row}`;
                cards[id] = target(id, [x * 120, (row - 1) * 120, 100, 100], main);
            })
        );
        return { main, cards };
    }

    it('moves to the neighbour the score picks', () => {
        const cases: { from: string; key: string; to: string }[] = [
            { from: 'a1', key: 'ArrowRight', to: 'b1' },
            { from: 'b1', key: 'ArrowRight', to: 'c1' },
            { from: 'c1', key: 'ArrowLeft', to: 'b1' },
            { from: 'b1', key: 'ArrowDown', to: 'b2' },
            { from: 'b2', key: 'ArrowUp', to: 'b1' },
            // Nothing to the right in the row: the next row's first card is nearer but never chosen.
            { from: 'c1', key: 'ArrowRight', to: 'c1' },
            { from: 'a2', key: 'ArrowLeft', to: 'a2' }
        ];
        const { cards } = grid();
        press('ArrowDown'); // enters keyboard mode
        for (const c of cases) {
            focusElement(cards[c.from]);
            press(c.key);
            expect(focusedId(), `${c.from} ${c.key}`).toBe(c.to);
        }
    });

    it('prefers a card in the same row over a nearer one that shares no row', () => {
        const main = section();
        const from = target('from', [0, 0, 100, 100], main);
        // 30 px away but only diagonally; 600 px away in the row.
        target('diagonal', [130, 110, 100, 100], main);
        target('row', [700, 20, 100, 100], main);
        press('ArrowRight');
        focusElement(from);
        press('ArrowRight');
        expect(focusedId()).toBe('row');
    });

    it('never takes a card overlapping the focused one by more than half its width', () => {
        const main = section();
        const from = target('from', [0, 0, 100, 100], main);
        target('overlapping', [40, 0, 100, 100], main); // gap −60: more than half of 100
        target('touching', [60, 0, 100, 100], main); // gap −40: still allowed
        target('inside', [10, 10, 50, 50], main); // does not reach past the right edge
        press('ArrowRight');
        focusElement(from);
        press('ArrowRight');
        expect(focusedId()).toBe('touching');
        document.getElementById('touching')!.remove();
        focusElement(from);
        const edges: string[] = [];
        from.addEventListener('navedge', (event) => edges.push((event as CustomEvent).detail));
        press('ArrowRight');
        expect([focusedId(), edges]).toEqual(['from', ['right']]);
    });

    it('only shows the focus on the first press after the pointer, under the pointer when it is a target', () => {
        const { cards } = grid();
        cards.b2.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, screenX: 5, screenY: 5 }));
        press('ArrowRight');
        expect([focusedId(), isKeyboardMode(), cards.b2.classList.contains('focused')]).toEqual(['b2', true, true]);
        expect(document.documentElement.classList.contains('kbd-nav')).toBe(true);
        press('ArrowRight');
        expect(focusedId()).toBe('c2');
        // A move event without the pointer moving (scrolling) keeps keyboard mode on.
        cards.a1.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, screenX: 5, screenY: 5 }));
        expect(isKeyboardMode()).toBe(true);
        cards.a1.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, screenX: 9, screenY: 5 }));
        expect([isKeyboardMode(), cards.c2.classList.contains('focused')]).toEqual([false, false]);
    });

    it('lets a navmove handler take the move, and skips disabled or hidden targets', () => {
        const { cards } = grid();
        press('ArrowRight');
        focusElement(cards.a1);
        const taken = (event: Event) => event.preventDefault();
        cards.a1.addEventListener('navmove', taken);
        press('ArrowRight');
        expect(focusedId()).toBe('a1');
        cards.a1.removeEventListener('navmove', taken);
        cards.b1.setAttribute('disabled', '');
        cards.c1.style.visibility = 'hidden';
        press('ArrowRight');
        expect(focusedId(), 'with the row empty, the next row is the only way right').toBe('b2');
        cards.c1.style.visibility = '';
        focusElement(cards.a1);
        press('ArrowRight');
        expect(focusedId()).toBe('c1');
    });
});

describe('sections and layers', () => {
    function frame() {
        const sidebar = section();
        const main = section();
        target('nav1', [0, 0, 60, 60], sidebar);
        target('nav2', [0, 80, 60, 60], sidebar);
        target('card1', [100, 0, 100, 100], main);
        target('card2', [220, 0, 100, 100], main);
        return { sidebar, main };
    }

    it('keeps arrows inside the section, and Tab cycles sections back to the element last focused', () => {
        frame();
        press('ArrowDown');
        focusElement(document.getElementById('card1')!);
        press('ArrowLeft');
        expect(focusedId()).toBe('card1');
        press('ArrowRight');
        expect(focusedId()).toBe('card2');
        press('Tab');
        expect(focusedId()).toBe('nav1');
        press('ArrowDown');
        expect(focusedId()).toBe('nav2');
        press('Tab');
        expect(focusedId()).toBe('card2');
        press('Tab', { shiftKey: true });
        expect(focusedId()).toBe('nav2');
    });

    it('does nothing on Tab with a single section, and ignores keys held with Control', () => {
        const main = section();
        target('only1', [0, 0, 100, 100], main);
        target('only2', [120, 0, 100, 100], main);
        press('Tab');
        expect(focusedId()).toBe('only1');
        const tab = press('Tab');
        expect([focusedId(), tab.defaultPrevented]).toEqual(['only1', true]);
        const withControl = press('ArrowRight', { ctrlKey: true });
        expect([focusedId(), withControl.defaultPrevented]).toEqual(['only1', false]);
    });

    it('keeps arrows and Tab inside the top layer, and sends back to it first', () => {
        frame();
        const layer = section(document.body, 'data-focus-layer');
        target('ok', [400, 400, 80, 40], layer);
        target('cancel', [300, 400, 80, 40], layer);
        press('ArrowDown');
        expect(focusedId()).toBe('ok');
        for (const key of ['ArrowLeft', 'ArrowUp', 'Tab', 'ArrowLeft']) press(key);
        expect(currentFocus()?.parentElement).toBe(layer);
        const seen: EventTarget[] = [];
        layer.addEventListener('navback', (event) => {
            seen.push(event.target!);
            event.preventDefault();
        });
        const escape = press('Escape');
        expect([seen, escape.defaultPrevented]).toEqual([[document.getElementById('cancel')], true]);
    });

    it('lets an element drawn late under an open layer take no focus by itself', async () => {
        const { main } = frame();
        const layer = section(document.body, 'data-focus-layer');
        focusElement(target('ok', [400, 400, 80, 40], layer));
        const late = document.createElement('button');
        late.id = 'late';
        place(late, [100, 200, 100, 100]);
        main.append(late);
        registerFocusable(late, { autofocus: true });
        await Promise.resolve();
        expect(focusedId()).toBe('ok');
        layer.remove();
        const again = target('again', [100, 320, 100, 100], main);
        registerFocusable(again, { autofocus: true });
        await Promise.resolve();
        expect(focusedId()).toBe('again');
    });

    it('leaves arrows to a passive layer, but still sends back', () => {
        const layer = section(document.body, 'data-focus-layer');
        layer.setAttribute('data-focus-passive', '');
        target('control', [0, 0, 50, 50], layer);
        let backs = 0;
        document.addEventListener('navback', () => backs++, { once: true });
        expect(press('ArrowLeft').defaultPrevented).toBe(false);
        expect(isKeyboardMode()).toBe(false);
        press('Escape');
        expect(backs).toBe(1);
    });
});

describe('Escape, Backspace and Enter', () => {
    it('clears a search field holding text first, and goes back with the next Escape', () => {
        const main = section();
        const field = target('search', [0, 0, 200, 30], main, 'input') as HTMLInputElement;
        field.type = 'search';
        field.value = 'news';
        field.focus();
        const inputs: string[] = [];
        field.addEventListener('input', () => inputs.push(field.value));
        let backs = 0;
        const onBack = () => backs++;
        document.addEventListener('navback', onBack);
        const first = press('Escape');
        expect([field.value, inputs, backs, first.defaultPrevented]).toEqual(['', [''], 0, true]);
        press('Escape');
        expect(backs).toBe(1);
        // Backspace while typing edits the text and does not go back.
        expect(press('Backspace').defaultPrevented).toBe(false);
        expect(backs).toBe(1);
        field.blur();
        press('Backspace');
        expect(backs).toBe(2);
        document.removeEventListener('navback', onBack);
    });

    it('activates with Enter only in keyboard mode', () => {
        const main = section();
        const button = target('go', [0, 0, 100, 40], main);
        const click = vi.fn();
        button.addEventListener('click', click);
        focusElement(button);
        expect(press('Enter').defaultPrevented).toBe(false);
        expect(click).not.toHaveBeenCalled();
        press('ArrowDown');
        expect(press('Enter').defaultPrevented).toBe(true);
        expect(click).toHaveBeenCalledTimes(1);
    });
});

describe('gamepad', () => {
    let frames: FrameRequestCallback[] = [];
    let pad: { index: number; connected: boolean; buttons: { pressed: boolean }[]; axes: number[] } | null;
    let now = 1000;

    function poll(times = 1) {
        for (let i = 0; i < times; i++) {
            const pending = frames;
            frames = [];
            for (const frame of pending) frame(now);
        }
    }
    function hold(buttons: number[], axes: number[] = [0, 0]) {
        pad!.buttons = Array.from({ length: 16 }, (_, index) => ({ pressed: buttons.includes(index) }));
        pad!.axes = axes;
    }

    beforeEach(() => {
        frames = [];
        pad = { index: 0, connected: true, buttons: [], axes: [] };
        hold([]);
        vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
        vi.spyOn(performance, 'now').mockImplementation(() => now);
        Object.defineProperty(navigator, 'getGamepads', { configurable: true, value: () => [pad] });
        window.dispatchEvent(new Event('gamepadconnected'));
    });

    afterEach(() => {
        pad = null;
        poll(); // no pad: polling stops
        vi.unstubAllGlobals();
    });

    it('moves across sections, repeats a held direction after 180 ms and presses the first button once', () => {
        const sidebar = section();
        const main = section();
        target('nav', [0, 0, 60, 60], sidebar);
        const cards = ['c1', 'c2', 'c3', 'c4'].map((id, x) => target(id, [100 + x * 120, 0, 100, 100], main));
        const clicks = vi.fn();
        cards[0].addEventListener('click', clicks);
        hold([14]); // the first press only shows the focus
        poll();
        expect(focusedId()).toBe('nav');
        hold([]);
        poll();
        hold([15]);
        poll();
        expect(focusedId(), 'the pad crosses from the sidebar into the content').toBe('c1');
        hold([14]);
        poll();
        expect(focusedId(), 'and back').toBe('nav');
        hold([], [0.9, 0]); // the stick, held right
        poll();
        expect(focusedId()).toBe('c1');
        now += 180;
        poll();
        expect(focusedId(), 'not yet').toBe('c1');
        now += 1;
        poll();
        expect(focusedId()).toBe('c2');
        poll(3);
        expect(focusedId()).toBe('c2');
        hold([]);
        poll();
        hold([14]);
        poll();
        expect(focusedId(), 'a new press acts at once').toBe('c1');
        hold([0]);
        poll(3);
        expect(clicks).toHaveBeenCalledTimes(1);
    });

    it('sends back with the second button, once per press', () => {
        const main = section();
        target('card', [0, 0, 100, 100], main);
        let backs = 0;
        const onBack = () => backs++;
        document.addEventListener('navback', onBack);
        hold([1]);
        poll(3);
        hold([]);
        poll();
        hold([1]);
        poll();
        document.removeEventListener('navback', onBack);
        expect(backs).toBe(2);
    });
});
