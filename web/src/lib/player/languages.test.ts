import { describe, expect, it } from 'vitest';
import { languageList, languageName, normaliseLang, sameLanguage } from './languages';

describe('language codes', () => {
    it('gives libmpv the two- and three-letter forms of a language', () => {
        const cases: [string, string][] = [
            ['fr', 'fr,fre,fra'],
            ['FRE', 'fr,fre,fra'],
            ['de', 'de,ger,deu'],
            [' pt_BR ', 'pt,por'],
            ['fi', 'fi'],
            ['', '']
        ];
        for (const [code, list] of cases) expect(languageList(code), code).toBe(list);
    });

    it('normalises case, the region mark and bibliographic codes', () => {
        expect(['ger', 'PT_br', ' Chi ', 'en-US'].map(normaliseLang)).toEqual(['de', 'pt-br', 'zh', 'en-us']);
    });

    it('names codes, with fixed names for the special ones and the code itself when unknown', () => {
        expect(languageName('fre')).toBe('French');
        expect(languageName('und')).toBe('');
        expect(languageName('qaa')).toBe('Original');
        expect(languageName('pt_BR')).toBe('Portuguese (Brazil)');
        expect(languageName('xx')).toBe('XX');
        expect(languageName('de', 'fr')).toBe('Allemand');
    });

    it('takes two codes of one language as the same, and an empty code as none', () => {
        expect(sameLanguage('fre', 'fr')).toBe(true);
        expect(sameLanguage('en-GB', 'eng')).toBe(true);
        expect(sameLanguage('de', 'fr')).toBe(false);
        expect(sameLanguage('', '')).toBe(false);
    });
});
