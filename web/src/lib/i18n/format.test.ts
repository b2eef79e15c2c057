import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', () => ({ invoke: vi.fn() }));

import { settings } from '$lib/stores/settings.svelte';
import {
    formatAgo,
    formatDate,
    formatDayMonth,
    formatDuration,
    formatFullDate,
    formatNumber,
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
    afterEach(async () => {
        await setLanguage('en');
    });

    it("follows the time format setting, in the page's language with Western digits", async () => {
        const evening = new Date(2024, 4, 10, 18, 5).getTime();
        // The evening's mark on a 12-hour clock: the language's own word for it.
        const cases: [string, RegExp, RegExp][] = [
            ['en', /^18:05$/, /^06:05\sPM$/],
            ['ar', /^18:05$/, /^06:05\sم$/],
            ['de', /^18:05$/, /^06:05\sPM$/],
            ['es', /^18:05$/, /^06:05\sp\.\sm\.$/],
            ['fr', /^18:05$/, /^06:05\sPM$/],
            ['it', /^18:05$/, /^06:05\sPM$/],
            ['pt', /^18:05$/, /^06:05\sPM$/],
            ['tr', /^18:05$/, /^ÖS\s06:05$/]
        ];
        for (const [language, day, twelve] of cases) {
            await setLanguage(language);
            settings.current = { ...settings.current, timeFormat: '24h' };
            expect(formatTime(evening), language).toMatch(day);
            settings.current = { ...settings.current, timeFormat: '12h' };
            expect(formatTime(evening), language).toMatch(twelve);
        }
    });
});

describe('numbers', () => {
    afterEach(async () => {
        await setLanguage('en');
    });

    it("group digits as the page's language does, with Western digits", async () => {
        const cases: [string, string][] = [
            ['en', '1,234,567'],
            ['ar', '1,234,567'],
            ['de', '1.234.567'],
            ['es', '1.234.567'],
            ['fr', '1\u202f234\u202f567'],
            ['it', '1.234.567'],
            ['pt', '1.234.567'],
            ['tr', '1.234.567']
        ];
        for (const [language, text] of cases) {
            await setLanguage(language);
            expect(formatNumber(1_234_567), language).toBe(text);
        }
    });
});

// No date, time or number on the page may be written in the system's locale: every formatter
// names the page's language, and the locale-default conversions are not used at all.
describe('page sources', () => {
    const sources = import.meta.glob<string>(['/src/**/*.ts', '/src/**/*.svelte', '!/src/**/*.test.ts'], {
        eager: true,
        query: '?raw',
        import: 'default'
    });

    it('make no date or number format without a language', () => {
        expect(Object.keys(sources).length).toBeGreaterThan(100);
        const problems: string[] = [];
        for (const [path, text] of Object.entries(sources)) {
            text.split('\n').forEach((line, at) => {
                const where = `${path}:${at + 1}: ${line.trim()}`;
                if (/\.toLocale(Date|Time)?String\(/.test(line)) problems.push(where);
                for (const call of line.matchAll(/Intl\.(DateTimeFormat|NumberFormat|RelativeTimeFormat)\(([^,)]*)/g)) {
                    const locale = call[2].trim();
                    if (locale === '' || locale === 'undefined' || locale === '[]') problems.push(where);
                }
            });
        }
        expect(problems).toEqual([]);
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

    it("write a day with its year in the page's language: an episode's air date", async () => {
        const first = new Date(2024, 5, 1, 12, 0).getTime();
        const cases: [string, string][] = [
            ['en', 'Jun 1, 2024'],
            ['ar', '1 يونيو 2024'],
            ['de', '1. Juni 2024'],
            ['es', '1 jun 2024'],
            ['fr', '1 juin 2024'],
            ['it', '1 giu 2024'],
            ['pt', '1 de jun. de 2024'],
            ['tr', '1 Haz 2024']
        ];
        for (const [language, text] of cases) {
            await setLanguage(language);
            expect(formatFullDate(first).replace(/[\u200e\u200f]/g, ''), language).toBe(text);
        }
    });
});
