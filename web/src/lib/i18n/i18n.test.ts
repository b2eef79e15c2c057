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
    it("takes each count's form by the language's plural rules", async () => {
        const cases: [string, Parameters<typeof translateCount>, string][] = [
            ['en', ['dl.episodes', 0], '0 episodes'],
            ['en', ['dl.episodes', 1], '1 episode'],
            ['en', ['dl.episodes', 2], '2 episodes'],
            ['en', ['syncui.channels', 1200, { n: '1,200' }], '1,200 channels'],
            ['en', ['guide.coverage', 1, { n: 1, m: 1 }], 'Programmes for 1 of 1 channel'],
            ['en', ['sync.parent', 1], 'Syncing 1 device'],
            // French and Portuguese count 0 as one; whole millions take "de".
            ['fr', ['syncui.series', 0], '0 série'],
            ['fr', ['syncui.series', 1], '1 série'],
            ['fr', ['syncui.series', 2], '2 séries'],
            ['fr', ['syncui.channels', 1_000_000, { n: '1 000 000' }], '1 000 000 de chaînes'],
            ['pt', ['dl.episodes', 0], '0 episódio'],
            ['es', ['dl.episodes', 0], '0 episodios'],
            ['es', ['dl.episodes', 1], '1 episodio'],
            ['it', ['data.cleared', 2_000_000], '2.000.000 di elementi cancellati'],
            ['de', ['meta.seasons', 1], '1 Staffel'],
            ['tr', ['syncui.channels', 1], '1 kanal'],
            ['tr', ['syncui.channels', 5], '5 kanal'],
            // Arabic: zero, one, two, 3 to 10, 11 to 99, and 100 and up, by the last two digits.
            ['ar', ['syncui.channels', 0], '0 قناة'],
            ['ar', ['syncui.channels', 1], 'قناة واحدة'],
            ['ar', ['syncui.channels', 2], 'قناتان'],
            ['ar', ['syncui.channels', 5], '5 قنوات'],
            ['ar', ['syncui.channels', 10], '10 قنوات'],
            ['ar', ['syncui.channels', 11], '11 قناةً'],
            ['ar', ['syncui.channels', 99], '99 قناةً'],
            ['ar', ['syncui.channels', 100], '100 قناة'],
            ['ar', ['syncui.channels', 1203, { n: '1,203' }], '1,203 قنوات'],
            ['ar', ['syncui.channels', 1200, { n: '1,200' }], '1,200 قناة'],
            ['ar', ['meta.seasons', 12], '12 موسمًا'],
            ['ar', ['time.days_ago', 2], 'منذ يومين'],
            ['ar', ['guide.coverage', 3, { n: 1, m: 3 }], 'برامج لـ 1 من 3 قنوات']
        ];
        const got: string[] = [];
        for (const [language, args] of cases) {
            await setLanguage(language);
            got.push(translateCount(...args));
        }
        expect(got).toEqual(cases.map(([, , text]) => text));
    });

    it("never shows English's forms in another language", async () => {
        setLanguageLoaderForTesting('de', async () => ({ 'syncui.channels': '{n} Sender' }));
        await setLanguage('de');
        expect([translateCount('syncui.channels', 1), translateCount('dl.episodes', 1)]).toEqual([
            '1 Sender',
            '1 episodes'
        ]);
    });
});

describe('translate', () => {
    it('fills placeholders and leaves the rest as they are', () => {
        expect(translate('time.min_ago', { n: 5 })).toBe('5 min ago');
        expect(translate('settings.version', { v: '1.0.4' })).toBe('Version 1.0.4 · libmpv {mpv}');
        expect(translate('settings.version', { mpv: '2.3', v: '1.0.4', extra: 1 })).toBe('Version 1.0.4 · libmpv 2.3');
        expect(translate('time.min_ago')).toBe('{n} min ago');
    });

    it("writes a number filled in with the language's digit grouping, and text as it stands", async () => {
        const cases: [string, string, string, string][] = [
            ['en', '12,345 channels', '12,000 min ago', '12000 min ago'],
            ['ar', '12,345 قناةً', 'منذ 12,000 د', 'منذ 12000 د'],
            // Italian for a grouping by points: this file's tests stand in their own German texts.
            ['it', '12.345 canali', '12.000 min fa', '12000 min fa'],
            ['fr', '12\u202f345 chaînes', 'il y a 12\u202f000 min', 'il y a 12000 min']
        ];
        for (const [language, count, number, text] of cases) {
            await setLanguage(language);
            expect(
                [
                    translateCount('syncui.channels', 12_345),
                    translate('time.min_ago', { n: 12_000 }),
                    translate('time.min_ago', { n: '12000' })
                ],
                language
            ).toEqual([count, number, text]);
        }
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
        expect(inventory.size).toBe(911);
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
