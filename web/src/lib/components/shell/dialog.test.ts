import { flushSync, mount, unmount } from 'svelte';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { currentFocus, focusElement, installFocusModel, registerFocusable } from '$lib/focus/focus';
import { stubLayout } from '../mount-for-tests';
import Dialog from './Dialog.svelte';

stubLayout();
const realBox = Element.prototype.getBoundingClientRect;
beforeAll(() => {
    // jsdom lays nothing out: every element gets a box, so the focus model sees it.
    Element.prototype.getBoundingClientRect = () =>
        ({ left: 0, top: 0, width: 100, height: 40, right: 100, bottom: 40, x: 0, y: 0 }) as DOMRect;
    installFocusModel();
});

afterAll(() => {
    Element.prototype.getBoundingClientRect = realBox;
});
afterEach(() => document.body.replaceChildren());

// A screen in the content area with two targets; the first opens the dialog.
function screen() {
    const main = document.createElement('main');
    main.className = 'content';
    main.setAttribute('data-focus-section', '');
    const buttons = ['first', 'opener'].map((id) => {
        const button = document.createElement('button');
        button.id = id;
        main.append(button);
        registerFocusable(button);
        return button;
    });
    document.body.append(main);
    return { first: buttons[0], opener: buttons[1] };
}

async function openAndClose(whileOpen: () => void) {
    const instance = mount(Dialog as never, { target: document.body, props: { title: 'Add playlist', onclose: () => {} } });
    flushSync();
    await Promise.resolve();
    whileOpen();
    unmount(instance);
    await Promise.resolve();
}

describe('Dialog focus', () => {
    it('gives the focus back to its opener, or to the screen when the opener is gone', async () => {
        const { first, opener } = screen();
        focusElement(opener);
        await openAndClose(() => expect(document.querySelector('[role=dialog]')?.contains(currentFocus())).toBe(true));
        expect(currentFocus()).toBe(opener);

        focusElement(opener);
        // The opener's list is drawn again while the dialog is open.
        await openAndClose(() => opener.remove());
        expect(currentFocus()).toBe(first);
    });
});
