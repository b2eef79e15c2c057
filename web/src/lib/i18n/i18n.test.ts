import { afterEach, describe, expect, it } from 'vitest';
import { EN } from './en';
import {
    languageVersion,
    setLanguage,
    setLanguageLoaderForTesting,
    systemLanguage,
    translate,
    translateCount
} from './i18n.svelte';
import { PLACEHOLDERS, TRANSLATION_KEYS } from './keys';

afterEach(async () => {
    setLanguageLoaderForTesting('de', undefined);
    await setLanguage('en');
});

describe('translateCount', () => {
    it('gives Arabic counts their own forms and keeps the one and many texts elsewhere', async () => {
        const cases: [string, Parameters<typeof translateCount>, string][] = [
            ['en', ['dl.episodes', 0, 'dl.episode_one'], '0 episodes'],
            ['en', ['dl.episodes', 1, 'dl.episode_one'], '1 episode'],
            ['en', ['dl.episodes', 2, 'dl.episode_one'], '2 episodes'],
            ['en', ['syncui.channels', 1200, undefined, { n: '1,200' }], '1,200 channels'],
            ['fr', ['dl.episodes', 0, 'dl.episode_one'], '0 épisodes'],
            ['fr', ['dl.episodes', 1, 'dl.episode_one'], '1 épisode'],
            ['ar', ['dl.episodes', 1, 'dl.episode_one'], 'حلقة واحدة'],
            ['ar', ['dl.episodes', 2, 'dl.episode_one'], 'حلقتان'],
            ['ar', ['dl.episodes', 3, 'dl.episode_one'], '3 حلقات'],
            ['ar', ['dl.episodes', 10, 'dl.episode_one'], '10 حلقات'],
            ['ar', ['dl.episodes', 11, 'dl.episode_one'], '11 حلقة'],
            ['ar', ['dl.episodes', 100, 'dl.episode_one'], '100 حلقة'],
            ['ar', ['meta.seasons', 0, 'meta.season_one'], '0 مواسم'],
            ['ar', ['meta.seasons', 12, 'meta.season_one'], '12 موسمًا'],
            ['ar', ['meta.seasons', 101, 'meta.season_one'], '101 موسم'],
            ['ar', ['syncui.channels', 1, undefined, { n: '1' }], 'قناة واحدة'],
            ['ar', ['syncui.channels', 1203, undefined, { n: '1,203' }], '1,203 قنوات'],
            ['ar', ['syncui.channels', 1200, undefined, { n: '1,200' }], '1,200 قناة'],
            ['ar', ['dl.n_done', 0, 'dl.n_done_one'], '0 مكتمل']
        ];
        const got: string[] = [];
        for (const [language, args] of cases) {
            await setLanguage(language);
            got.push(translateCount(...args));
        }
        expect(got).toEqual(cases.map(([, , text]) => text));
    });
});

describe('translate', () => {
    it('fills placeholders and leaves the rest as they are', () => {
        expect(translate('time.min_ago', { n: 5 })).toBe('5 min ago');
        expect(translate('settings.version', { v: '1.0.4' })).toBe('Version 1.0.4 · libmpv {mpv}');
        expect(translate('settings.version', { mpv: '2.3', v: '1.0.4', extra: 1 })).toBe('Version 1.0.4 · libmpv 2.3');
        expect(translate('time.min_ago')).toBe('{n} min ago');
    });

    it('inserts values literally', () => {
        expect(translate('custom.visible', { n: '{m}', m: 7 })).toBe('{m} of 7 visible');
        expect(translate('backup.via', { name: "$& $1 it's" })).toBe("From $& $1 it's");
    });

    it('falls back to English, then to the key', async () => {
        setLanguageLoaderForTesting('de', async () => ({ 'time.min_ago': 'vor {n} Min.' }));
        await setLanguage('de');
        expect(translate('time.min_ago', { n: 5 })).toBe('vor 5 Min.');
        expect(translate('nav.home')).toBe('Home');
        expect(translate('no.such_key')).toBe('no.such_key');
    });

    it('sets the direction and raises the version', async () => {
        const before = languageVersion();
        await setLanguage('ar');
        expect([document.documentElement.lang, document.documentElement.dir]).toEqual(['ar', 'rtl']);
        await setLanguage('fr');
        expect([document.documentElement.lang, document.documentElement.dir]).toEqual(['fr', 'ltr']);
        expect(languageVersion()).toBe(before + 2);
    });

    it('keeps everything when a language cannot be loaded', async () => {
        setLanguageLoaderForTesting('de', () => Promise.reject(new Error('offline')));
        const before = languageVersion();
        await expect(setLanguage('de')).rejects.toThrow('offline');
        expect(languageVersion()).toBe(before);
        expect(document.documentElement.lang).toBe('en');
    });

    it('lets the language that finishes loading last decide', async () => {
        let finishDe: (texts: Record<string, string>) => void = () => {};
        setLanguageLoaderForTesting('de', () => new Promise((resolve) => (finishDe = resolve)));
        const de = setLanguage('de');
        await setLanguage('en');
        finishDe({ 'nav.home': 'Start' });
        await de;
        expect(translate('nav.home')).toBe('Start');
    });
});

describe('systemLanguage', () => {
    it('takes the first two letters when the page speaks them', () => {
        const cases: [string[], string][] = [
            [['pt-BR'], 'pt'],
            [['nl-NL', 'de'], 'en'],
            [['zh-Hans'], 'en'],
            [['TR'], 'tr'],
            [[], 'en']
        ];
        for (const [languages, id] of cases) {
            Object.defineProperty(navigator, 'languages', { value: languages, configurable: true });
            Object.defineProperty(navigator, 'language', { value: languages[0] ?? '', configurable: true });
            expect(systemLanguage(), languages.join()).toBe(id);
        }
    });
});

describe('English table', () => {
    it('uses inventory keys and exactly the declared placeholders', () => {
        const inventory = new Set<string>(TRANSLATION_KEYS);
        expect(inventory.size).toBe(788);
        for (const [key, text] of Object.entries(EN)) {
            expect(inventory.has(key), key).toBe(true);
            const names = [...text!.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
            expect(names, key).toEqual([...(PLACEHOLDERS[key as keyof typeof PLACEHOLDERS] ?? [])].sort());
        }
    });

    it('follows the inventory order', () => {
        const order = Object.keys(EN);
        const positions = order.map((key) => TRANSLATION_KEYS.indexOf(key as never));
        expect(positions).toEqual([...positions].sort((a, b) => a - b));
    });
});
