// Translations: every text the page shows is looked up here by key. English is part of the
// page; each other language is a module of its own, loaded the first time it is chosen and
// laid over English, so a text missing from a language shows in English.
import { COUNTS as EN_COUNTS, EN } from './en';
import type { TranslationKey } from './keys';

export type Texts = Partial<Record<string, string>>;
export type Direction = 'ltr' | 'rtl';

export const LANGUAGES = [
    { id: 'en', name: 'English', dir: 'ltr' },
    { id: 'ar', name: 'العربية', dir: 'rtl' },
    { id: 'de', name: 'Deutsch', dir: 'ltr' },
    { id: 'es', name: 'Español', dir: 'ltr' },
    { id: 'fr', name: 'Français', dir: 'ltr' },
    { id: 'it', name: 'Italiano', dir: 'ltr' },
    { id: 'pt', name: 'Português', dir: 'ltr' },
    { id: 'tr', name: 'Türkçe', dir: 'ltr' }
] as const satisfies readonly { id: string; name: string; dir: Direction }[];

export type LanguageId = (typeof LANGUAGES)[number]['id'];

type Loader = () => Promise<Texts>;

// One module per language under ./lang/ (`de.ts` exporting its map as default, and `COUNTS`,
// the forms its counts take besides the key's own text). A language whose module does not
// exist yet shows English.
const loaders: Record<string, Loader> = Object.fromEntries(
    Object.entries(import.meta.glob<{ default: Texts; COUNTS?: Texts }>('./lang/*.ts')).map(([path, load]) => [
        path.replace(/^.*\/(\w+)\.ts$/, '$1'),
        async () => {
            const module = await load();
            return { ...module.default, ...module.COUNTS };
        }
    ])
);

// English's own count forms are not laid under the other languages: a count a language has no
// form for reads in that language's own text, never in English.
const ENGLISH: Texts = { ...EN, ...EN_COUNTS };
let currentTexts: Texts = ENGLISH;
let currentId = 'en';
let currentPlurals = new Intl.PluralRules('en');
let currentNumbers = new Intl.NumberFormat(localeOf('en'));
const state = $state({ version: 0 });

// A language with Western digits, the digits every number on the page is written in (counts
// and times filled into texts, the guide's hours), Arabic included.
function localeOf(id: string): string {
    return `${id}-u-nu-latn`;
}

// Raised by every language change; reading it makes a caller re-run after the next one.
export function languageVersion(): number {
    return state.version;
}

// The page's language ("en", "ar", …), a locale for the formatters that write words (month
// and weekday names); re-read after each language change by whoever reads it while drawing.
export function currentLanguage(): string {
    void state.version;
    return currentId;
}

// The locale of every formatter on the page: its language, with Western digits.
export function pageLocale(): string {
    void state.version;
    return localeOf(currentId);
}

// Whether the page is laid out right to left (the language's direction); re-read after each
// language change by whoever reads it while drawing.
export function isRightToLeft(): boolean {
    void state.version;
    return typeof document !== 'undefined' && document.documentElement.dir === 'rtl';
}

export type Values = Record<string, unknown>;

// Fills each named placeholder's first occurrence with its value. Values are inserted
// literally and never searched again, so a name holding "{n}" stays as typed; a number is
// written with the language's digit grouping ("1 200" in French).
function fill(text: string, values: Values): string {
    const parts: { text: string; filled: boolean }[] = [{ text, filled: false }];
    for (const [name, value] of Object.entries(values)) {
        const mark = `{${name}}`;
        const index = parts.findIndex((part) => !part.filled && part.text.includes(mark));
        if (index < 0) continue;
        const part = parts[index].text;
        const at = part.indexOf(mark);
        parts.splice(
            index,
            1,
            { text: part.slice(0, at), filled: false },
            { text: typeof value === 'number' ? currentNumbers.format(value) : String(value), filled: true },
            { text: part.slice(at + mark.length), filled: false }
        );
    }
    return parts.map((part) => part.text).join('');
}

export function translate(key: TranslationKey | (string & {}), values?: Values): string {
    void state.version;
    const text = currentTexts[key] ?? EN[key as TranslationKey] ?? key;
    return values ? fill(text, values) : text;
}

// A count's text in the form the language gives that number, with `{n}` filled with the count
// unless `values` gives its written form (or the count belongs to another placeholder). Each
// language keeps its forms as `key:category`, by the categories of Intl.PluralRules (English:
// one; French: one for 0 and 1, many for whole millions; Arabic: zero, one, two, few, many);
// the key's own text is the form of every other number.
export function translateCount(key: TranslationKey, count: number, values?: Values): string {
    void state.version;
    const form = currentTexts[`${key}:${currentPlurals.select(count)}`] ?? currentTexts[key] ?? key;
    return fill(form, { n: count, ...values });
}

export async function setLanguage(id: string): Promise<void> {
    const load = id === 'en' ? undefined : loaders[id];
    const texts = load ? { ...EN, ...(await load()) } : ENGLISH;
    const known = LANGUAGES.some((language) => language.id === id);
    currentTexts = texts;
    currentId = known ? id : 'en';
    currentPlurals = new Intl.PluralRules(currentId);
    currentNumbers = new Intl.NumberFormat(localeOf(currentId));
    const root = document.documentElement;
    root.lang = id;
    root.dir = LANGUAGES.find((language) => language.id === id)?.dir ?? 'ltr';
    state.version++;
}

// The language to use when the settings hold none: the webview's preferred language when
// the page speaks it, else English (pt-BR gives "pt", nl-NL gives "en").
export function systemLanguage(): string {
    const tag = (typeof navigator !== 'undefined' && (navigator.languages?.[0] || navigator.language)) || 'en';
    const id = tag.slice(0, 2).toLowerCase();
    return LANGUAGES.some((language) => language.id === id) ? id : 'en';
}

export function setLanguageLoaderForTesting(id: string, load: Loader | undefined) {
    if (load) loaders[id] = load;
    else delete loaders[id];
}
