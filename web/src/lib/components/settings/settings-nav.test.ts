import { flushSync } from 'svelte';
import { describe, expect, it } from 'vitest';
import { render, unmountAfterEach } from '../mount-for-tests';
import SettingsNav from './SettingsNav.svelte';

unmountAfterEach();

describe('SettingsNav', () => {
    it("clears its search with the page's own button, shown only while the field holds text", () => {
        const target = render(SettingsNav as never, { current: 'appearance', onchoose: () => {} });
        const input = target.querySelector<HTMLInputElement>('input[type=search]')!;
        const clearButton = () => target.querySelector<HTMLButtonElement>('.searchpill button.clear');
        const sections = () => target.querySelectorAll('.section').length;
        const all = sections();
        expect(clearButton()).toBeNull();

        input.value = 'zzzz';
        input.dispatchEvent(new Event('input', { bubbles: true }));
        flushSync();
        expect(sections()).toBe(0);
        expect(clearButton()?.getAttribute('aria-label')).toBe('Clear search');

        clearButton()!.click();
        flushSync();
        expect([input.value, sections(), clearButton(), document.activeElement]).toEqual(['', all, null, input]);
    });
});
