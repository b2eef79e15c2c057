import { flushSync } from 'svelte';
import { describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn(async () => () => {})
}));
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://page.test/') } }));

import { goto } from '$app/navigation';
import { render, stubLayout, unmountAfterEach } from '../mount-for-tests';
import Sidebar from './Sidebar.svelte';

unmountAfterEach();
stubLayout();

describe('Sidebar', () => {
    it("drops an entry's tooltip when it is pressed, and gives it back once the pointer has come again", () => {
        const target = render(Sidebar as never, {});
        const live = target.querySelector<HTMLElement>('a.item[href="/live"]')!;
        const tip = () => document.querySelector('.nav-tip')?.textContent?.trim() ?? null;
        // The page's own tip, and no webview tooltip beside it.
        live.dispatchEvent(new MouseEvent('pointerenter'));
        flushSync();
        expect([tip(), live.hasAttribute('title')]).toEqual(['Live TV', false]);
        live.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
        live.click();
        flushSync();
        expect([tip(), vi.mocked(goto).mock.calls]).toEqual([null, [['/live']]]);
        live.dispatchEvent(new MouseEvent('pointerleave'));
        live.dispatchEvent(new MouseEvent('pointerenter'));
        flushSync();
        expect(tip()).toBe('Live TV');
        live.dispatchEvent(new MouseEvent('pointerleave'));
        flushSync();
        expect(tip()).toBe(null);
    });
});
