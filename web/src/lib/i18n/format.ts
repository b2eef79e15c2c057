// Display formatters, in the page's language: month and weekday names, the clock's day
// periods, digit grouping and "ago" texts. The clock obeys the time format setting. Times are
// Unix milliseconds.
import { app } from '$lib/stores/app.svelte';
import { currentLanguage, translate, translateCount } from './i18n.svelte';

// The page's language with Western digits, the digits every number on the page is written in
// (counts and times filled into texts, the guide's hours), Arabic included.
function pageLocale(): string {
    return `${currentLanguage()}-u-nu-latn`;
}

// Making a formatter costs far more than using one, and a screen such as the guide formats
// hundreds of times per frame: each is made once per language and kind (and hour cycle).
// The first formatter of any kind also loads the locale's data, about 10 ms of a start.
const formats = new Map<string, Intl.DateTimeFormat | Intl.NumberFormat>();

function formatter<T extends Intl.DateTimeFormat | Intl.NumberFormat>(kind: string, make: (locale: string) => T): T {
    const locale = pageLocale();
    const key = `${locale} ${kind}`;
    let format = formats.get(key) as T | undefined;
    if (!format) {
        format = make(locale);
        formats.set(key, format);
    }
    return format;
}

export function formatTime(time: number): string {
    const hourCycle = app.settings.timeFormat === '24h' ? 'h23' : 'h12';
    return formatter(
        `time ${hourCycle}`,
        (locale) => new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit', hourCycle })
    ).format(time);
}

// Counts with the language's digit grouping.
export function formatNumber(value: number): string {
    return formatter('number', (locale) => new Intl.NumberFormat(locale)).format(value);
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

export function formatDateTime(time: number): string {
    return `${formatDate(time)} ${formatTime(time)}`;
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
    return `★ ${Math.round(rating * 10) / 10}`;
}

// Text that reads left to right wherever it stands, even beside right-to-left words (a time
// range after an Arabic title): wrapped in the left-to-right isolate marks.
export function leftToRight(text: string): string {
    return `${String.fromCodePoint(0x2066)}${text}${String.fromCodePoint(0x2069)}`;
}

// A piece of the library's or a service's text, or one part of a line joined with others
// (" · "), inside a line the page writes: isolated, it reads in the direction of its own first
// letter and leaves the words around it in place ("M3U" and the next part's number don't run
// together into one left-to-right stretch of an Arabic line).
export function isolated(text: string): string {
    return `${String.fromCodePoint(0x2068)}${text}${String.fromCodePoint(0x2069)}`;
}
