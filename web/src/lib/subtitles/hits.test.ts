import { describe, expect, it } from 'vitest';
import type { SubtitleHit } from '$lib/commands/subtitles';
import { setLanguage } from '$lib/i18n/i18n.svelte';
import {
    hitBadges,
    hitDetails,
    hitTitle,
    hitTooltip,
    panelLanguageLabel,
    panelLanguages,
    searchLanguage,
    settingsLanguages
} from './hits';

// Shaped as the core answers a hit.
const hit = (overrides: Partial<SubtitleHit> = {}): SubtitleHit => ({
    fileId: 1,
    fileName: null,
    language: 'pt-br',
    release: null,
    downloads: 0,
    rating: null,
    fps: null,
    hearingImpaired: false,
    trusted: false,
    hd: false,
    foreignPartsOnly: false,
    uploader: null,
    season: null,
    episode: null,
    ...overrides
});
const downloads = (n: number) => `${new Intl.NumberFormat('en').format(n)} downloads`;

describe('hit rows', () => {
    it('names a hit by its release, its file or its language, with only the details it has', () => {
        const cases: { hit: SubtitleHit; title: string; tip: string; details: string }[] = [
            { hit: hit(), title: 'PT-BR', tip: '', details: 'Portuguese (Brazil)' },
            { hit: hit({ language: 'xx' }), title: 'XX', tip: '', details: 'XX' },
            {
                hit: hit({ fileName: 'film.srt', language: 'fr', fps: 23.9760023, rating: 7.96, downloads: 1234567, uploader: 'anna' }),
                title: 'film.srt',
                tip: 'film.srt',
                details: 'French · 23.976 fps · ★ 8.0 · 1,234,567 downloads · anna'
            },
            {
                hit: hit({ release: 'Film.2013.720p', fileName: 'film.srt', language: 'de', fps: 0, rating: 0, downloads: 0 }),
                title: 'Film.2013.720p',
                tip: 'Film.2013.720p',
                details: 'German'
            }
        ];
        for (const { hit, title, tip, details } of cases) {
            expect([hitTitle(hit), hitTooltip(hit), hitDetails(hit, downloads).join(' · ')]).toEqual([title, tip, details]);
        }
    });

    it('writes the frame rate and the rating in the page language', async () => {
        const rated = hit({ language: 'fr', fps: 23.9760023, rating: 7.96 });
        const cases: [string, string[]][] = [
            ['en', ['23.976 fps', '★ 8.0']],
            ['ar', ['23.976 إطار/ث', '★ 8.0']],
            ['de', ['23,976 fps', '★ 8,0']],
            ['fr', ['23,976 i/s', '★ 8,0']]
        ];
        try {
            for (const [language, parts] of cases) {
                await setLanguage(language);
                expect(hitDetails(rated, downloads, language).slice(1), language).toEqual(parts);
            }
        } finally {
            await setLanguage('en');
        }
    });

    it('marks the first row, a frame rate within 0.15 of the video, hearing-impaired and trusted hits', () => {
        const cases = [
            { hit: hit({ fps: 25 }), index: 0, playerFps: 25.15, badges: ['best', 'fps'] },
            { hit: hit({ fps: 25 }), index: 1, playerFps: 25.16, badges: [] },
            // Below 6 fps the player's rate is not trusted.
            { hit: hit({ fps: 5 }), index: 1, playerFps: 5, badges: [] },
            { hit: hit({ fps: null }), index: 2, playerFps: 25, badges: [] },
            { hit: hit({ hearingImpaired: true, trusted: true }), index: 3, playerFps: 0, badges: ['sdh', 'trusted'] }
        ];
        for (const { hit, index, playerFps, badges } of cases) expect(hitBadges(hit, index, playerFps)).toEqual(badges);
    });
});

describe('languages', () => {
    it('searches in the panel language, else the subtitle language, else English, offering it first when unlisted', () => {
        expect(searchLanguage({ osLang: '', subLang: 'nl' })).toBe('nl');
        expect(searchLanguage({ osLang: 'eo', subLang: 'nl' })).toBe('eo');
        expect(searchLanguage({ osLang: '', subLang: '' })).toBe('en');
        expect(panelLanguages('eo').slice(0, 3)).toEqual(['eo', 'en', 'ar']);
        expect(panelLanguages('de')).toHaveLength(38);
        expect(panelLanguageLabel('pt-BR')).toBe('Portuguese (BR)');
        expect(panelLanguageLabel('zh-TW')).toBe('Chinese (TW)');
        expect(panelLanguageLabel('de')).toBe('German');
    });

    it('sorts the settings languages by the names shown', () => {
        const names = settingsLanguages('en').map((language) => language.name);
        expect(names).toHaveLength(35);
        expect(names.slice(0, 3)).toEqual(['Albanian', 'Arabic', 'Bulgarian']);
        // Czech is "Tschechisch" in German: after Swedish there, before it in English.
        const order = (ui: string) => settingsLanguages(ui).map((language) => language.code);
        expect(order('en').indexOf('cs')).toBeLessThan(order('en').indexOf('sv'));
        expect(order('de').indexOf('cs')).toBeGreaterThan(order('de').indexOf('sv'));
        expect(settingsLanguages('de')[0]).toEqual({ code: 'sq', name: 'Albanisch' });
    });
});
