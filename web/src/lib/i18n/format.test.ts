import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', () => ({ invoke: vi.fn() }));

import { settings } from '$lib/stores/settings.svelte';
import {
    formatAgo,
    formatDate,
    formatDateTime,
    formatDayMonth,
    formatDuration,
    formatFullDate,
    formatNumber,
    formatPercent,
    formatRating,
    formatRuntime,
    formatTime,
    formatWeekday,
    joinParts,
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

describe('numbers with decimals, signs and units', () => {
    afterEach(async () => {
        await setLanguage('en');
    });

    // Arabic marks a sign or a percent sign to keep it beside its number in a right-to-left
    // line, and units and French digit groups stand apart by no-break spaces: the rows
    // compare the visible characters, with each no-break space written as a space.
    const visible = (text: string) => text.replace(/[\u200e\u200f\u061c]/g, '').replace(/[\u00a0\u202f]/g, ' ');

    it("write the language's decimal mark, grouping, sign and unit", async () => {
        type Row = { value: number; style: Parameters<typeof formatNumber>[1]; texts: Record<string, string> };
        const rows: Row[] = [
            // A rating: one decimal, also when whole.
            { value: 7.5, style: { digits: 1 }, texts: { en: '7.5', ar: '7.5', de: '7,5', fr: '7,5' } },
            { value: 8, style: { digits: 1 }, texts: { en: '8.0', ar: '8.0', de: '8,0', fr: '8,0' } },
            // A frame rate: up to three decimals, no trailing zeros.
            { value: 23.976023, style: { maxDigits: 3 }, texts: { en: '23.976', ar: '23.976', de: '23,976', fr: '23,976' } },
            { value: 25, style: { maxDigits: 3 }, texts: { en: '25', ar: '25', de: '25', fr: '25' } },
            { value: 1234.5, style: { digits: 1 }, texts: { en: '1,234.5', ar: '1,234.5', de: '1.234,5', fr: '1 234,5' } },
            // Delays: a plus on positive numbers, on zero only when asked.
            { value: 1.5, style: { digits: 1, sign: 'exceptZero' }, texts: { en: '+1.5', ar: '+1.5', de: '+1,5', fr: '+1,5' } },
            { value: -1.25, style: { digits: 2, sign: 'exceptZero' }, texts: { en: '-1.25', ar: '-1.25', de: '-1,25', fr: '-1,25' } },
            { value: 0, style: { digits: 1, sign: 'exceptZero' }, texts: { en: '0.0', ar: '0.0', de: '0,0', fr: '0,0' } },
            { value: 0, style: { digits: 1, sign: 'always' }, texts: { en: '+0.0', ar: '+0.0', de: '+0,0', fr: '+0,0' } },
            // Units Intl knows, in each language's short form.
            { value: 12.5, style: { digits: 1, unit: 'megabyte' }, texts: { en: '12.5 MB', de: '12,5 MB', fr: '12,5 Mo' } },
            { value: 1.25, style: { digits: 2, unit: 'gigabyte' }, texts: { en: '1.25 GB', de: '1,25 GB', fr: '1,25 Go' } },
            { value: 1234, style: { unit: 'kilobit-per-second' }, texts: { en: '1,234 kb/s', de: '1.234 kb/s', fr: '1 234 kbit/s' } },
            { value: 5, style: { unit: 'percent', sign: 'exceptZero' }, texts: { en: '+5%', ar: '+5%', de: '+5 %', fr: '+5 %' } }
        ];
        const problems: string[] = [];
        for (const language of ['en', 'ar', 'de', 'fr']) {
            await setLanguage(language);
            for (const { value, style, texts } of rows) {
                const text = visible(formatNumber(value, style));
                if (language in texts && text !== texts[language])
                    problems.push(`${language} ${value} ${JSON.stringify(style)}: ${text}, not ${texts[language]}`);
            }
        }
        expect(problems).toEqual([]);
    });

    it('write Arabic units in Arabic letters after Western digits', async () => {
        await setLanguage('ar');
        // The words vary between versions of the locale data; their script does not.
        const arabicUnit = /^[\d.,]+\s?[\u0600-\u06ff][\u0600-\u06ff./]*$/;
        for (const unit of ['kilobyte', 'megabyte', 'gigabyte', 'kilobit-per-second'] as const)
            expect(visible(formatNumber(12.5, { digits: 1, unit })), unit).toMatch(arabicUnit);
    });

    it('write whole percentages as the language does', async () => {
        const cases: [string, string][] = [
            ['en', '50%'],
            ['ar', '50%'],
            ['de', '50 %'],
            ['fr', '50 %'],
            ['tr', '%50']
        ];
        for (const [language, text] of cases) {
            await setLanguage(language);
            expect(visible(formatPercent(49.6)), language).toBe(text);
        }
    });

    it('write running times in hours and minutes of the language', async () => {
        const cases: [string, string, string, string][] = [
            ['en', '2 hr 5 min', '2 hr', '45 min'],
            ['ar', '2 س و5 د', '2 س', '45 د'],
            ['de', '2 Std., 5 Min.', '2 Std.', '45 Min.'],
            ['fr', '2 h 5 min', '2 h', '45 min']
        ];
        for (const [language, ...texts] of cases) {
            await setLanguage(language);
            expect([125, 120, 45].map((minutes) => formatRuntime(minutes).replace(/\s/g, ' ')), language).toEqual(texts);
        }
    });

    it("write ratings with one decimal at most, in the language's decimal mark", async () => {
        const cases: [string, string[]][] = [
            ['en', ['★ 8.6', '★ 7', '★ 7.3']],
            ['ar', ['★ 8.6', '★ 7', '★ 7.3']],
            ['de', ['★ 8,6', '★ 7', '★ 7,3']],
            ['fr', ['★ 8,6', '★ 7', '★ 7,3']]
        ];
        for (const [language, texts] of cases) {
            await setLanguage(language);
            expect(['8.6', 7.04, 7.25].map(formatRating), language).toEqual(texts);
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

    // toFixed and toPrecision write a number the English way whatever the page's language.
    // Only numbers that are not read stay theirs: CSS values, and SVG geometry, whose
    // decimal mark is always a point.
    it('write no number a user reads with toFixed or toPrecision', () => {
        const notRead = new Set(['/src/lib/layout/panes.svelte.ts', '/src/lib/player/holes.svelte.ts']);
        const problems: string[] = [];
        for (const [path, text] of Object.entries(sources)) {
            if (notRead.has(path)) continue;
            text.split('\n').forEach((line, at) => {
                if (/\.(toFixed|toPrecision)\(/.test(line)) problems.push(`${path}:${at + 1}: ${line.trim()}`);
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

    it("join a date and its time as the page's language does, on the clock of the setting", async () => {
        const friday = new Date(2026, 11, 25, 15, 6).getTime();
        const cases: [string, string, string][] = [
            ['en', 'Fri, Dec 25, 15:06', 'Fri, Dec 25, 03:06 PM'],
            ['ar', 'الجمعة، 25 ديسمبر، 15:06', 'الجمعة، 25 ديسمبر، 03:06 م'],
            ['de', 'Fr., 25. Dez., 15:06', 'Fr., 25. Dez., 03:06 PM'],
            ['fr', 'ven. 25 déc., 15:06', 'ven. 25 déc., 03:06 PM']
        ];
        for (const [language, day, twelve] of cases) {
            await setLanguage(language);
            settings.current = { ...settings.current, timeFormat: '24h' };
            expect(formatDateTime(friday).replace(/\s/g, ' '), language).toBe(day);
            settings.current = { ...settings.current, timeFormat: '12h' };
            expect(formatDateTime(friday).replace(/\s/g, ' '), language).toBe(twelve);
        }
        settings.current = { ...settings.current, timeFormat: '24h' };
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

describe('lines of parts', () => {
    it('isolates each part and leaves the empty ones out', () => {
        expect(joinParts(['Action / Sci-Fi', '2 س 16 د', '', null, undefined, false, 0])).toBe(
            '\u2068Action / Sci-Fi\u2069 · \u20682 س 16 د\u2069 · \u20680\u2069'
        );
        expect(joinParts([])).toBe('');
    });

    // A line joined by hand runs its parts together: in Arabic a runtime's digits leave their
    // words beside a Latin genre ("Action / Sci-Fi · 2 د 16و س"). Lines are built by joinParts
    // (text) or TextParts (markup); a value after " · " in a template is isolated, or is a
    // text of the page's own.
    it('are built so in every page source', () => {
        const sources = import.meta.glob<string>(['/src/**/*.ts', '/src/**/*.svelte', '!/src/**/*.test.ts', '!/src/lib/i18n/**'], {
            eager: true,
            query: '?raw',
            import: 'default'
        });
        // A track title libmpv keeps and the page finds again by its start.
        const KEPT = ['`OpenSubtitles · ${label}`'];
        const problems: string[] = [];
        for (const [path, text] of Object.entries(sources)) {
            for (const join of text.matchAll(/\.join\(\s*' · '\s*\)/g)) problems.push(`${path}: ${join[0]}`);
            for (const part of text.matchAll(/ · \$\{(?!isolated\(|leftToRight\(|translate\(|translateCount\()[^}]*\}/g)) {
                const line = text.slice(text.lastIndexOf('\n', part.index) + 1, text.indexOf('\n', part.index));
                if (!KEPT.some((kept) => line.includes(kept))) problems.push(`${path}: ${line.trim()}`);
            }
        }
        expect(problems).toEqual([]);
    });
});

