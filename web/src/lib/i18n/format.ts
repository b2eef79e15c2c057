// Display formatters. The clock and numbers follow the system's locale; dates, which name
// weekdays and months, and "ago" texts are in the page's language. Times are Unix milliseconds.
import { app } from '$lib/stores/app.svelte';
import { currentLanguage, translate } from './i18n.svelte';

// Making a formatter costs far more than using one, and a screen such as the guide formats
// hundreds of times per frame: each is made once per hour cycle.
const clocks = new Map<string, Intl.DateTimeFormat>();
let calendar: { language: string; format: Intl.DateTimeFormat } | null = null;

export function formatTime(time: number): string {
    const hourCycle = app.settings.timeFormat === '24h' ? 'h23' : 'h12';
    let clock = clocks.get(hourCycle);
    if (!clock) {
        clock = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', hourCycle });
        clocks.set(hourCycle, clock);
    }
    return clock.format(time);
}

// Counts in the system's digit grouping. The formatter is made on first use: the first
// formatter of any kind loads the locale's data, which costs a start about 10 ms.
let numbers: Intl.NumberFormat | null = null;

export function formatNumber(value: number): string {
    numbers ??= new Intl.NumberFormat();
    return numbers.format(value);
}

// The page's language for the names, with the Western digits the clock beside them uses.
function dateLocale(): string {
    return `${currentLanguage()}-u-nu-latn`;
}

export function formatDate(time: number): string {
    const language = dateLocale();
    if (calendar?.language !== language)
        calendar = {
            language,
            format: new Intl.DateTimeFormat(language, { weekday: 'short', day: 'numeric', month: 'short' })
        };
    return calendar.format.format(time);
}

// A day's names in the page's language: the long weekday, and the day with the short month.
export function formatWeekday(time: number): string {
    return new Intl.DateTimeFormat(dateLocale(), { weekday: 'long' }).format(time);
}

export function formatDayMonth(time: number): string {
    return new Intl.DateTimeFormat(dateLocale(), { day: 'numeric', month: 'short' }).format(time);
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
    return translate('time.days_ago', { n: Math.round(hours / 24) });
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

// A piece of the library's or a service's text inside a line the page writes: isolated, it
// reads in the direction of its own first letter and leaves the words around it in place.
export function isolated(text: string): string {
    return `${String.fromCodePoint(0x2068)}${text}${String.fromCodePoint(0x2069)}`;
}
