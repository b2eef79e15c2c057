// Display formatters, in the page's language: month and weekday names, the clock's day
// periods, numbers with their decimal mark, digit grouping and units, and "ago" texts. The
// clock obeys the time format setting. Times are Unix milliseconds.
import { app } from '$lib/stores/app.svelte';
import { pageLocale, translate, translateCount } from './i18n.svelte';

type Format = Intl.DateTimeFormat | Intl.NumberFormat | Intl.ListFormat;

// Making a formatter costs far more than using one, and a screen such as the guide formats
// hundreds of times per frame: each is made once per language and kind (and hour cycle).
// The first formatter of any kind also loads the locale's data, about 10 ms of a start.
const formats = new Map<string, Format>();

function formatter<T extends Format>(kind: string, make: (locale: string) => T): T {
    const locale = pageLocale();
    const key = `${locale} ${kind}`;
    let format = formats.get(key) as T | undefined;
    if (!format) {
        format = make(locale);
        formats.set(key, format);
    }
    return format;
}

const hourCycle = () => (app.settings.timeFormat === '24h' ? 'h23' : 'h12');

export function formatTime(time: number): string {
    const cycle = hourCycle();
    return formatter(
        `time ${cycle}`,
        (locale) => new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit', hourCycle: cycle })
    ).format(time);
}

// The units the page writes that Intl knows, each in the language's own short form ("Mo" in
// French, "%50" in Turkish). Frame rates, sample rates and audio channels it doesn't know: their
// texts are translation keys, filled with a number written here.
export type NumberUnit = 'kilobyte' | 'megabyte' | 'gigabyte' | 'kilobit-per-second' | 'percent' | 'hour' | 'minute';

export interface NumberStyle {
    // Exactly this many decimals ("7.0"), or at most `maxDigits` without trailing zeros ("7").
    // Without either, up to three.
    digits?: number;
    maxDigits?: number;
    // A sign on positive numbers too: 'always' also on zero ("+0.0 s"), 'exceptZero' not.
    sign?: 'always' | 'exceptZero';
    unit?: NumberUnit;
}

// Every number the page shows: with the language's decimal mark and digit grouping, in
// Western digits as the clock's ("7,5" in French, "1.234" in German, "1,234" in Arabic).
export function formatNumber(value: number, style: NumberStyle = {}): string {
    const { digits, maxDigits, sign, unit } = style;
    const kind = `number ${digits ?? ''} ${maxDigits ?? ''} ${sign ?? ''} ${unit ?? ''}`;
    return formatter(kind, (locale) => {
        const options: Intl.NumberFormatOptions = {};
        if (digits !== undefined) options.minimumFractionDigits = options.maximumFractionDigits = digits;
        if (maxDigits !== undefined) options.maximumFractionDigits = maxDigits;
        if (sign) options.signDisplay = sign;
        if (unit) Object.assign(options, { style: 'unit', unit, unitDisplay: 'short' });
        return new Intl.NumberFormat(locale, options);
    }).format(value);
}

// A whole percentage of 0 to 100, as the language writes one: "50 %" in French, "%50" in Turkish.
export function formatPercent(value: number): string {
    return formatNumber(Math.round(value), { unit: 'percent' });
}

// A length in minutes as hours and minutes, in the language's units joined its way, as tight
// as it writes them: "2 hr 5 min" in English, "2 Std., 5 Min." in German, "2 س و5 د" in Arabic.
export function formatRuntime(minutes: number): string {
    const hours = Math.floor(minutes / 60);
    const rest = Math.round(minutes % 60);
    const parts = [
        hours ? formatNumber(hours, { unit: 'hour' }) : '',
        rest || !hours ? formatNumber(rest, { unit: 'minute' }) : ''
    ].filter(Boolean);
    return formatter('unit list', (locale) => new Intl.ListFormat(locale, { type: 'unit', style: 'narrow' })).format(parts);
}

export function formatDate(time: number): string {
    return formatter(
        'date',
        (locale) => new Intl.DateTimeFormat(locale, { weekday: 'short', day: 'numeric', month: 'short' })
    ).format(time);
}

// A day with its year, as an episode's air date or an account's end: "1 juin 2024".
export function formatFullDate(time: number): string {
    return formatter(
        'full date',
        (locale) => new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', year: 'numeric' })
    ).format(time);
}

// A day's names in the page's language: the long weekday, and the day with the short month.
export function formatWeekday(time: number): string {
    return formatter('weekday', (locale) => new Intl.DateTimeFormat(locale, { weekday: 'long' })).format(time);
}

export function formatDayMonth(time: number): string {
    return formatter('day month', (locale) => new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short' })).format(
        time
    );
}

// The date of formatDate with the time of formatTime, joined as the language joins them
// ("Fri, Dec 25, 15:06"; Arabic with its own comma).
export function formatDateTime(time: number): string {
    const cycle = hourCycle();
    return formatter(
        `date time ${cycle}`,
        (locale) =>
            new Intl.DateTimeFormat(locale, {
                weekday: 'short',
                day: 'numeric',
                month: 'short',
                hour: '2-digit',
                minute: '2-digit',
                hourCycle: cycle
            })
    ).format(time);
}

export function formatAgo(time: number | null | undefined, now = Date.now()): string {
    if (!time) return translate('playlists.never');
    const minutes = Math.round((now - time) / 60_000);
    if (minutes < 1) return translate('time.just_now');
    if (minutes < 60) return translate('time.min_ago', { n: minutes });
    const hours = Math.round(minutes / 60);
    if (hours < 48) return translate('time.h_ago', { n: hours });
    return translateCount('time.days_ago', Math.round(hours / 24));
}

const two = (value: number) => String(value).padStart(2, '0');

export function formatDuration(seconds: number): string {
    const total = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
    const hours = Math.floor(total / 3600);
    const clock = `${two(Math.floor((total % 3600) / 60))}:${two(total % 60)}`;
    return hours ? `${hours}:${clock}` : clock;
}

export function progressPercent(start: number, end: number, now = Date.now()): number {
    if (!(end > start)) return 0;
    return Math.min(100, Math.max(0, ((now - start) / (end - start)) * 100));
}

export function yearOf(text: string | null | undefined): string {
    return /\d{4}/.exec(text ?? '')?.[0] ?? '';
}

export function formatRating(value: number | string | null | undefined): string {
    const rating = typeof value === 'number' ? value : parseFloat(value ?? '');
    if (!(rating > 0)) return '';
    return `★ ${formatNumber(rating, { maxDigits: 1 })}`;
}

// The direction marks of lines and values, kept in a module of their own that needs nothing.
export { isolated, joinParts, leftToRight } from './bidi';
