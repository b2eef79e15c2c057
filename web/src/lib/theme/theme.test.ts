import { beforeEach, describe, expect, it } from 'vitest';
import { applyReduceMotion, applyTheme, applyUiScale } from './theme';

const root = document.documentElement;
const prop = (name: string) => root.style.getPropertyValue(name);

describe('applyTheme', () => {
    beforeEach(() => {
        root.removeAttribute('data-theme');
        root.removeAttribute('style');
    });

    it('gives dark text only to bright accents', () => {
        const cases = [
            { accent: '#f5b041', rgb: '245, 176, 65', contrast: '#111' },
            { accent: '#a0a0a0', rgb: '160, 160, 160', contrast: '#111' },
            { accent: '#ff7a45', rgb: '255, 122, 69', contrast: '#fff' },
            { accent: '#2f66f5', rgb: '47, 102, 245', contrast: '#fff' },
            { accent: '#fff', rgb: '255, 255, 255', contrast: '#111' }
        ];
        for (const c of cases) {
            applyTheme('default', c.accent);
            expect(prop('--accent'), c.accent).toBe(c.accent);
            expect(prop('--accent-rgb'), c.accent).toBe(c.rgb);
            expect(prop('--accent-contrast'), c.accent).toBe(c.contrast);
        }
    });

    it('removes data-theme for the default theme', () => {
        applyTheme('light', '#2f66f5');
        expect(root.getAttribute('data-theme')).toBe('light');
        applyTheme('default', '#2f66f5');
        expect(root.hasAttribute('data-theme')).toBe(false);
    });

    it('keeps the last good tint when the accent cannot be read', () => {
        applyTheme('default', '#f5b041');
        applyTheme('default', 'not a colour');
        expect(prop('--accent-rgb')).toBe('245, 176, 65');
        expect(prop('--accent-contrast')).toBe('#111');
    });
});

describe('applyUiScale and applyReduceMotion', () => {
    it('sets the scale, with 1 for zero or missing', () => {
        const cases: [number | undefined | null, string][] = [
            [1.15, '1.15'],
            [0, '1'],
            [undefined, '1'],
            [null, '1'],
            [0.85, '0.85']
        ];
        for (const [scale, expected] of cases) {
            applyUiScale(scale);
            expect(prop('--ui-scale'), String(scale)).toBe(expected);
        }
    });

    it('toggles the root attribute', () => {
        applyReduceMotion(true);
        expect(root.hasAttribute('data-reduce-motion')).toBe(true);
        applyReduceMotion(false);
        expect(root.hasAttribute('data-reduce-motion')).toBe(false);
    });
});
