import { describe, expect, it } from 'vitest';
import { historyKey } from './history-keys';

type Mods = { meta?: boolean; alt?: boolean; ctrl?: boolean; shift?: boolean };

function press(key: string, mods: Mods, target: Element = document.body) {
    return {
        key,
        metaKey: !!mods.meta,
        altKey: !!mods.alt,
        ctrlKey: !!mods.ctrl,
        shiftKey: !!mods.shift,
        target
    };
}

describe('history keys', () => {
    const field = document.createElement('input');

    it.each([
        ['ArrowLeft', { alt: true }, 'back'],
        ['ArrowRight', { alt: true }, 'forward'],
        ['ArrowLeft', { meta: true }, null],
        ['ArrowRight', { meta: true }, null],
        ['[', { meta: true }, null],
        ['ArrowLeft', {}, null],
        ['ArrowLeft', { alt: true, shift: true }, null],
        ['ArrowLeft', { alt: true, ctrl: true }, null],
        ['ArrowLeft', { alt: true, meta: true }, null],
        ['[', { alt: true }, null]
    ] as [string, Mods, string | null][])('on Linux %s with %j means %s', (key, mods, step) => {
        expect(historyKey(press(key, mods), false)).toBe(step);
    });

    it.each([
        ['ArrowLeft', { meta: true }, 'back'],
        ['ArrowRight', { meta: true }, 'forward'],
        ['[', { meta: true }, 'back'],
        [']', { meta: true }, 'forward'],
        ['ArrowLeft', { alt: true }, null],
        ['[', { meta: true, alt: true }, null]
    ] as [string, Mods, string | null][])('on macOS %s with %j means %s', (key, mods, step) => {
        expect(historyKey(press(key, mods), true)).toBe(step);
    });

    it('leaves the arrows to a text field, but not Command with a bracket', () => {
        expect(historyKey(press('ArrowLeft', { alt: true }, field), false)).toBeNull();
        expect(historyKey(press('ArrowLeft', { meta: true }, field), true)).toBeNull();
        expect(historyKey(press('[', { meta: true }, field), true)).toBe('back');
    });
});
