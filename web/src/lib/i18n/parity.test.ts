// Every language module under ./lang/ against the key inventory and English: same keys in the
// same order, one-line texts without markup, and the placeholders of the English text. Each
// check gathers all its problems into one list so a failure names every language and key at once.
import { describe, expect, it } from 'vitest';
import { COUNTS as EN_COUNTS, EN } from './en';
import { LANGUAGES } from './i18n.svelte';
import { COUNTED, PLACEHOLDERS, TRANSLATION_KEYS, type TranslationKey } from './keys';

const modules = import.meta.glob<{ default?: unknown; COUNTS?: unknown }>('./lang/*.ts', { eager: true });

const languages = Object.entries(modules)
    .map(([path, module]) => ({ id: path.replace(/^.*\/([^/]+)\.ts$/, '$1'), texts: module.default, counts: module.COUNTS }))
    .sort((a, b) => a.id.localeCompare(b.id));

const inventory = new Set<string>(TRANSLATION_KEYS);

function entries(texts: unknown): [string, unknown][] {
    return texts && typeof texts === 'object' ? Object.entries(texts) : [];
}

function placeholderNames(text: string): string[] {
    return [...text.matchAll(/\{(\w+)\}/g)].map((match) => match[1]);
}

function describeNames(names: readonly string[]): string {
    return names.length ? [...names].sort().map((name) => `{${name}}`).join(' ') : 'none';
}

function sameSet(a: readonly string[], b: readonly string[]): boolean {
    const left = new Set(a);
    const right = new Set(b);
    return left.size === right.size && [...left].every((name) => right.has(name));
}

// What is wrong with one text on its own: not a non-empty one-line string, markup, or a
// placeholder held more than once.
function textProblems(text: unknown): string[] {
    if (typeof text !== 'string') return [`not a string (${typeof text})`];
    const problems: string[] = [];
    if (!text.trim()) problems.push('empty');
    if (/[\n\r\u2028\u2029]/.test(text)) problems.push('more than one line');
    if (/<\/?[A-Za-z][^<>]*>/.test(text)) problems.push('holds markup');
    const names = placeholderNames(text);
    const doubled = [...new Set(names.filter((name, index) => names.indexOf(name) !== index))];
    if (doubled.length) problems.push(`holds ${describeNames(doubled)} more than once`);
    return problems;
}

// Missing and unknown keys, and the first key out of the inventory's order.
function keyProblems(label: string, keys: string[]): string[] {
    const present = new Set(keys);
    const problems = [
        ...TRANSLATION_KEYS.filter((key) => !present.has(key)).map((key) => `${label} ${key}: missing`),
        ...keys.filter((key) => !inventory.has(key)).map((key) => `${label} ${key}: not a key of the inventory`)
    ];
    const actual = keys.filter((key) => inventory.has(key));
    const expected = TRANSLATION_KEYS.filter((key) => present.has(key));
    const at = actual.findIndex((key, index) => key !== expected[index]);
    if (at >= 0) problems.push(`${label} ${actual[at]}: out of order (keys.ts has ${expected[at]} at this place)`);
    return problems;
}

describe('language modules', () => {
    it('are one per language of the list but English', () => {
        const expected = LANGUAGES.map((language) => language.id as string)
            .filter((id) => id !== 'en')
            .sort();
        expect(languages.map((language) => language.id)).toEqual(expected);
    });

    it('export a map as default', () => {
        const problems = languages
            .filter(({ texts }) => !texts || typeof texts !== 'object' || Array.isArray(texts))
            .map(({ id }) => `${id}: no map as default export`);
        expect(problems).toEqual([]);
    });

    it('hold exactly the keys of the inventory, in its order', () => {
        const problems = languages.flatMap(({ id, texts }) => keyProblems(id, entries(texts).map(([key]) => key)));
        expect(problems).toEqual([]);
    });

    it('hold non-empty one-line texts without markup, each placeholder at most once', () => {
        const problems = languages.flatMap(({ id, texts }) =>
            entries(texts).flatMap(([key, text]) => textProblems(text).map((problem) => `${id} ${key}: ${problem}`))
        );
        expect(problems).toEqual([]);
    });

    it('hold the placeholders of the English text and of the inventory', () => {
        const problems: string[] = [];
        for (const { id, texts } of languages) {
            for (const [key, text] of entries(texts)) {
                if (typeof text !== 'string' || !inventory.has(key)) continue;
                const names = placeholderNames(text);
                const english = EN[key as TranslationKey];
                if (english !== undefined && !sameSet(names, placeholderNames(english)))
                    problems.push(`${id} ${key}: ${describeNames(names)} where English has ${describeNames(placeholderNames(english))}`);
                const declared = PLACEHOLDERS[key as TranslationKey] ?? [];
                if (!sameSet(names, declared))
                    problems.push(`${id} ${key}: ${describeNames(names)} where keys.ts declares ${describeNames(declared)}`);
            }
        }
        expect(problems).toEqual([]);
    });
});

describe('count forms', () => {
    const all = [{ id: 'en', texts: EN as unknown, counts: EN_COUNTS as unknown }, ...languages];

    // `key:category`: a counted key, a category the language's plural rules have, and no
    // placeholder the key's text lacks (the count may go, as in a dual that names no number).
    it('name a counted key and a category of the language, with the placeholders of its text', () => {
        const problems: string[] = [];
        for (const { id, counts } of all) {
            const categories = new Intl.PluralRules(id).resolvedOptions().pluralCategories as string[];
            for (const [name, text] of entries(counts)) {
                const [key, category] = name.split(':');
                const english = EN[key as TranslationKey];
                if (!(key in COUNTED)) problems.push(`${id} ${name}: not a counted key`);
                if (!categories.includes(category) || category === 'other')
                    problems.push(`${id} ${name}: ${id} has no category "${category}" besides the key's own text`);
                problems.push(...textProblems(text).map((problem) => `${id} ${name}: ${problem}`));
                const extra = placeholderNames(String(text)).filter((name) => !placeholderNames(english ?? '').includes(name));
                if (extra.length) problems.push(`${id} ${name}: ${describeNames(extra)} not in the key's text`);
            }
        }
        expect(problems).toEqual([]);
    });

    it('give every counted key a form for each category of every language', () => {
        const problems: string[] = [];
        for (const { id, counts } of all) {
            const forms = new Set(entries(counts).map(([name]) => name));
            const categories = (new Intl.PluralRules(id).resolvedOptions().pluralCategories as string[]).filter(
                (category) => category !== 'other'
            );
            for (const key of Object.keys(COUNTED))
                for (const category of categories)
                    if (!forms.has(`${key}:${category}`)) problems.push(`${id} ${key}:${category}: missing`);
        }
        for (const [key, count] of Object.entries(COUNTED)) {
            if (!inventory.has(key)) problems.push(`keys.ts ${key}: counted but not a key of the inventory`);
            else if (!placeholderNames(EN[key as TranslationKey] ?? '').includes(count!))
                problems.push(`keys.ts ${key}: counts {${count}}, which its text lacks`);
        }
        expect(problems).toEqual([]);
    });
});

// A counted text shown through translate() would read "1 séries": the page's sources ask for
// each counted key through translateCount, and write no count beside a bare noun.
describe('page sources', () => {
    const sources = import.meta.glob<string>(['/src/**/*.ts', '/src/**/*.svelte', '!/src/**/*.test.ts', '!/src/lib/i18n/**'], {
        eager: true,
        query: '?raw',
        import: 'default'
    });

    it('count with translateCount', () => {
        expect(Object.keys(sources).length).toBeGreaterThan(100);
        const problems: string[] = [];
        for (const [path, text] of Object.entries(sources))
            for (const call of text.matchAll(/\btranslate\(\s*'([\w.-]+)'/g))
                if (call[1] in COUNTED) problems.push(`${path}: translate('${call[1]}')`);
        expect(problems).toEqual([]);
    });
});

describe('English', () => {
    it('has a text for every key of the inventory, in its order', () => {
        expect(keyProblems('en', Object.keys(EN))).toEqual([]);
    });

    it('holds each placeholder once and exactly the declared ones', () => {
        const problems = Object.entries(EN).flatMap(([key, text]) => {
            const own = textProblems(text).map((problem) => `en ${key}: ${problem}`);
            const names = placeholderNames(text ?? '');
            const declared = PLACEHOLDERS[key as TranslationKey] ?? [];
            if (!sameSet(names, declared)) own.push(`en ${key}: ${describeNames(names)} where keys.ts declares ${describeNames(declared)}`);
            return own;
        });
        expect(problems).toEqual([]);
    });

    it('declares placeholders only for keys of the inventory', () => {
        const problems = Object.keys(PLACEHOLDERS)
            .filter((key) => !inventory.has(key))
            .map((key) => `keys.ts ${key}: placeholders declared for a key not in the inventory`);
        expect(problems).toEqual([]);
    });
});
