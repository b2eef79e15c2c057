import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', () => ({ invoke: vi.fn() }));

import { settings } from '$lib/stores/settings.svelte';
import {
    formatAgo,
    formatDate,
    formatDayMonth,
    formatDuration,
    formatRating,
    formatTime,
    formatWeekday,
    progressPercent,
    yearOf
} from './format';
import { setLanguage } from './i18n.svelte';

const NOW = Date.UTC(2024, 4, 10, 12, 0, 0);
const MIN = 60_000;

describe('formatAgo', () => {
    it('rounds minutes, then hours, then days', () => {
        const cases: [number | null, string][] = [
            [0, 'never'],
            [null, 'never'],
            [NOW + 5 * MIN, 'just now'],
            [NOW - 29_000, 'just now'],
            [NOW - 30_000, '1 min ago'],
            [NOW - 59 * MIN, '59 min ago'],
            [NOW - 89 * MIN, '1 h ago'],
            [NOW - 90 * MIN, '2 h ago'],
            [NOW - 47.4 * 60 * MIN, '47 h ago'],
            [NOW - 48 * 60 * MIN, '2 days ago'],
            [NOW - 10 * 24 * 60 * MIN, '10 days ago']
        ];
        for (const [time, text] of cases) expect(formatAgo(time, NOW), String(time)).toBe(text);
    });
});

describe('formatDuration', () => {
    it('drops fractions and pads minutes and seconds', () => {
        const cases: [number, string][] = [
            [65, '01:05'],
            [3725, '1:02:05'],
            [59.9, '00:59'],
            [-3, '00:00'],
            [NaN, '00:00'],
            [Infinity, '00:00'],
            [0, '00:00'],
            [36000, '10:00:00']
        ];
        for (const [seconds, text] of cases) expect(formatDuration(seconds), String(seconds)).toBe(text);
    });
});

describe('progressPercent, yearOf and formatRating', () => {
    it('limits progress to 0..100 and gives 0 for an empty span', () => {
        expect(progressPercent(100, 200, 150)).toBe(50);
        expect(progressPercent(100, 200, 50)).toBe(0);
        expect(progressPercent(100, 200, 300)).toBe(100);
        expect(progressPercent(200, 200, 200)).toBe(0);
        expect(progressPercent(300, 200, 250)).toBe(0);
    });

    it('finds the first four digits', () => {
        expect(yearOf('Film (2019) 1080p')).toBe('2019');
        expect(yearOf('2001-09-11')).toBe('2001');
        expect(yearOf('no year 123')).toBe('');
        expect(yearOf(undefined)).toBe('');
    });

    it('shows one decimal without a trailing zero', () => {
        const cases: [number | string | null, string][] = [
            [7, '★ 7'],
            [7.25, '★ 7.3'],
            ['6.04', '★ 6'],
            ['8.5', '★ 8.5'],
            [0, ''],
            [-1, ''],
            ['n/a', ''],
            [null, '']
        ];
        for (const [value, text] of cases) expect(formatRating(value), String(value)).toBe(text);
    });
});

describe('formatTime', () => {
    it('follows the time format setting', () => {
        const evening = new Date(2024, 4, 10, 18, 5).getTime();
        settings.current = { ...settings.current, timeFormat: '24h' };
        expect(formatTime(evening)).toMatch(/18.05/);
        settings.current = { ...settings.current, timeFormat: '12h' };
        expect(formatTime(evening)).toMatch(/06.05/);
    });
});

describe('dates', () => {
    afterEach(async () => {
        await setLanguage('en');
    });

    it("name the weekday and the month in the page's language, with the clock's digits", async () => {
        // Friday 25 December, at noon so that no time zone moves it to another day.
        const friday = new Date(2026, 11, 25, 12, 0).getTime();
        const cases: [string, string, string, string][] = [
            ['en', 'Fri', 'Dec', 'Friday'],
            ['ar', 'الجمعة', 'ديسمبر', 'الجمعة'],
            ['de', 'Fr', 'Dez', 'Freitag'],
            ['es', 'vie', 'dic', 'viernes'],
            ['fr', 'ven', 'déc', 'vendredi'],
            ['it', 'ven', 'dic', 'venerdì'],
            ['pt', 'sex', 'dez', 'sexta-feira'],
            ['tr', 'Cum', 'Ara', 'Cuma']
        ];
        for (const [language, day, month] of cases) {
            await setLanguage(language);
            const date = formatDate(friday);
            expect(date, language).toContain(day);
            expect(date, language).toContain(month);
            expect(date, language).toContain('25');
        }
        // The guide's day picker.
        for (const [language, , month, weekday] of cases) {
            await setLanguage(language);
            expect(formatWeekday(friday), language).toBe(weekday);
            expect(formatDayMonth(friday), language).toContain(month);
        }
    });
});
