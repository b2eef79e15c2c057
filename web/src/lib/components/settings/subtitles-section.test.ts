import { describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn(async () => () => {})
}));

import { scriptedCore } from '$lib/stores/scripted-core';
import { render, settle, stubLayout, unmountAfterEach } from '../mount-for-tests';
import SubtitlesSection from './SubtitlesSection.svelte';

unmountAfterEach();
stubLayout();

// The core answers the status when the test says so, or fails it.
function heldStatus() {
    let answer: (value: unknown) => void = () => {};
    let fail: (error: unknown) => void = () => {};
    const held = new Promise((resolve, reject) => {
        answer = resolve;
        fail = reject;
    });
    scriptedCore({ opensubs_status: () => held });
    return { answer, fail };
}

const block = (target: HTMLElement) => target.querySelector('[data-os="account-block"]')!;

describe('the subtitle account block', () => {
    it('shows nothing until the status is read, then what it says', async () => {
        const cases: [string, (status: ReturnType<typeof heldStatus>) => void, string][] = [
            ['missing service', (s) => s.answer({ configured: false, username: null, user: null }), '[data-os="not-configured"]'],
            ['guest', (s) => s.answer({ configured: true, username: null, user: null }), '[data-os="sign-in"]'],
            ['failed read', (s) => s.fail('offline'), '[data-os="sign-in"]']
        ];
        for (const [name, give, shown] of cases) {
            const status = heldStatus();
            const target = render(SubtitlesSection as never, {});
            await settle();
            expect(block(target).children, name).toHaveLength(0);
            give(status);
            await settle();
            expect(block(target).querySelector(shown), name).not.toBeNull();
            target.remove();
        }
    });
});
