import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({ ...(await importOriginal<object>()), invoke: vi.fn() }));

import { invoke } from '$lib/bridge';
import { setLanguageLoaderForTesting, translate } from '$lib/i18n/i18n.svelte';
import { DEFAULT_HOME_ROWS, DEFAULT_SETTINGS, type Settings } from '$lib/settings/defaults';
import { settings } from './settings.svelte';
import { toasts } from './toasts.svelte';

const invokeMock = vi.mocked(invoke);
let stored: unknown = null;
let saves: unknown[] = [];
let windowThemes: unknown[] = [];
// Rejections by command name, for calls that go out together.
const failures = new Map<string, unknown>();

function systemLanguageIs(tag: string | undefined) {
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(tag ? [tag] : []);
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(tag ?? '');
}

beforeEach(() => {
    stored = null;
    saves = [];
    windowThemes = [];
    failures.clear();
    toasts.items = [];
    invokeMock.mockImplementation((async (name: string, args?: unknown) => {
        const a = args as { key: string; value?: unknown };
        if (failures.has(name)) throw failures.get(name);
        if (name === 'settings_get') return a.key === 'app' ? structuredClone(stored) : null;
        if (name === 'settings_set') {
            saves.push(structuredClone(a.value));
            return null;
        }
        if (name === 'plugin:window|set_theme') {
            windowThemes.push((args as { value: unknown }).value);
            return null;
        }
        throw `unexpected ${name}`;
    }) as never);
    systemLanguageIs('en-GB');
    setLanguageLoaderForTesting('de', async () => ({ 'time.min_ago': 'vor {n} Min.' }));
});

afterEach(() => setLanguageLoaderForTesting('de', undefined));

describe('loadSettings', () => {
    it('gives the defaults and the system language when nothing is stored, and writes nothing', async () => {
        systemLanguageIs('de-DE');
        await settings.loadSettings();
        expect(settings.current).toEqual({ ...DEFAULT_SETTINGS, language: 'de', subLang: 'de' });
        expect(translate('time.min_ago', { n: 5 })).toBe('vor 5 Min.');
        expect(document.documentElement.lang).toBe('de');
        expect(saves).toEqual([]);

        await settings.updateSettings({ theme: 'oled' });
        expect(saves).toEqual([{ ...DEFAULT_SETTINGS, language: 'de', subLang: 'de', theme: 'oled' }]);
    });

    it('reads the language and its fallbacks', async () => {
        const cases: { stored: object; system?: string; language: string; lang: string; dir: string }[] = [
            { stored: { language: '' }, system: 'pt-BR', language: 'pt', lang: 'pt', dir: 'ltr' },
            { stored: {}, system: 'zh-Hans', language: 'en', lang: 'en', dir: 'ltr' },
            { stored: {}, system: undefined, language: 'en', lang: 'en', dir: 'ltr' },
            { stored: { language: 'ar' }, language: 'ar', lang: 'ar', dir: 'rtl' },
            { stored: { language: 'nl' }, language: 'nl', lang: 'nl', dir: 'ltr' }
        ];
        for (const c of cases) {
            stored = c.stored;
            systemLanguageIs(c.system);
            await settings.loadSettings();
            const what = JSON.stringify(c);
            expect(settings.current.language, what).toBe(c.language);
            expect(document.documentElement.lang, what).toBe(c.lang);
            expect(document.documentElement.dir, what).toBe(c.dir);
        }
        expect(translate('nav.home')).toBe('Home');
    });

    it('mends earlier forms of the stored object', async () => {
        const cases: { stored: object; expect: (s: typeof settings.current) => void }[] = [
            { stored: { accent: '#7b5bf5' }, expect: (s) => expect(s.accent).toBe('#2f66f5') },
            { stored: { accent: '#7c5cff' }, expect: (s) => expect(s.accent).toBe('#2f66f5') },
            { stored: { accent: '#ff3b57' }, expect: (s) => expect(s.accent).toBe('#ff3b57') },
            { stored: { tmdb: true }, expect: (s) => expect(s.metaSource).toBe('tmdb') },
            { stored: { cinemeta: true }, expect: (s) => expect(s.metaSource).toBe('cinemeta') },
            { stored: { metaSource: '', tmdb: false, cinemeta: true }, expect: (s) => expect(s.metaSource).toBe('cinemeta') },
            { stored: { metaSource: 'off', cinemeta: true }, expect: (s) => expect(s.metaSource).toBe('off') },
            { stored: { subtitleSize: 140, subStyle: { bold: true } }, expect: (s) => expect(s.subStyle.size).toBe(140) },
            { stored: { subtitleSize: 140, subStyle: { size: 80 } }, expect: (s) => expect(s.subStyle.size).toBe(80) },
            { stored: { subtitleSize: 140, subStyle: { size: 0 } }, expect: (s) => expect(s.subStyle.size).toBe(140) },
            { stored: { subtitleSize: 0 }, expect: (s) => expect(s.subStyle.size).toBe(100) },
            {
                stored: { subStyle: { color: '#ffff00' } },
                expect: (s) => expect(s.subStyle).toEqual({ ...DEFAULT_SETTINGS.subStyle, color: '#ffff00' })
            },
            {
                stored: { homeRows: { hero: false } },
                expect: (s) => expect(s.homeRows).toEqual({ ...DEFAULT_HOME_ROWS, hero: false })
            },
            { stored: { language: 'pt-BR' }, expect: (s) => expect(s.subLang).toBe('pt') },
            { stored: { language: 'de', subLang: 'fr' }, expect: (s) => expect(s.subLang).toBe('fr') },
            { stored: { bufferSeconds: 25, autoSyncHours: 2.5 }, expect: (s) => expect([s.bufferSeconds, s.autoSyncHours]).toEqual([25, 2.5]) }
        ];
        for (const c of cases) {
            stored = c.stored;
            await settings.loadSettings();
            c.expect(settings.current);
        }
        expect(saves).toEqual([]);
    });

    it('treats a stored value that is not an object as no object', async () => {
        for (const value of ['text', [1, 2], 5, true]) {
            stored = value;
            await settings.loadSettings();
            expect(settings.current, JSON.stringify(value)).toEqual({ ...DEFAULT_SETTINGS, subLang: 'en' });
        }
    });

    it('applies the look, and the window follows light or dark', async () => {
        stored = { theme: 'light', accent: '#f5b041', uiScale: 1.3, reduceMotion: true };
        await settings.loadSettings();
        const root = document.documentElement;
        expect(root.getAttribute('data-theme')).toBe('light');
        expect(root.style.getPropertyValue('--accent-contrast')).toBe('#111');
        expect(root.style.getPropertyValue('--ui-scale')).toBe('1.3');
        expect(root.hasAttribute('data-reduce-motion')).toBe(true);

        await settings.updateSettings({ theme: 'oled' });
        await settings.updateSettings({ theme: 'default' });
        expect(root.hasAttribute('data-theme')).toBe(false);
        expect(windowThemes).toEqual(['light', 'dark', 'dark']);
    });

    it('rejects when the stored settings cannot be read', async () => {
        invokeMock.mockRejectedValueOnce('sqlite: disk I/O error');
        await expect(settings.loadSettings()).rejects.toBe('sqlite: disk I/O error');
    });
});

describe('updateSettings', () => {
    it('keeps keys the page does not know and copies the subtitle size', async () => {
        stored = { mediaDir: '/media/films', futureKey: { a: 1 } };
        await settings.loadSettings();
        await settings.updateSettings({ subStyle: { ...DEFAULT_SETTINGS.subStyle, size: 120 } });
        const saved = saves.at(-1) as Record<string, unknown>;
        expect(saved.mediaDir).toBe('/media/films');
        expect(saved.futureKey).toEqual({ a: 1 });
        expect(saved.subtitleSize).toBe(120);
        expect((saved.subStyle as { size: number }).size).toBe(120);
    });

    it('loses no change when calls overlap, and each save carries the object of its call', async () => {
        await settings.loadSettings();
        await Promise.all([settings.updateSettings({ theme: 'midnight' }), settings.updateSettings({ uiScale: 1.15 })]);
        expect(settings.current.theme).toBe('midnight');
        expect(settings.current.uiScale).toBe(1.15);
        expect(saves.map((s) => [(s as { theme: string }).theme, (s as { uiScale: number }).uiScale])).toEqual([
            ['midnight', 1],
            ['midnight', 1.15]
        ]);
    });

    it('changes memory and look even when the save fails', async () => {
        await settings.loadSettings();
        failures.set('settings_set', 'io: read-only file system');
        await expect(settings.updateSettings({ theme: 'graphite' })).rejects.toBe('io: read-only file system');
        expect(settings.current.theme).toBe('graphite');
        expect(document.documentElement.getAttribute('data-theme')).toBe('graphite');
    });

    it('shows a failing window theme request and keeps the look and the save', async () => {
        await settings.loadSettings();
        failures.set('plugin:window|set_theme', 'window not found: main');
        await settings.updateSettings({ theme: 'midnight' });
        await new Promise((settled) => setTimeout(settled)); // the window's answer is not awaited
        expect(document.documentElement.getAttribute('data-theme')).toBe('midnight');
        expect(saves).toHaveLength(1);
        expect(toasts.items.map((toast) => [toast.kind, toast.text])).toEqual([['error', 'window not found: main']]);
    });

    it('does not save when the new language cannot be loaded', async () => {
        await settings.loadSettings();
        setLanguageLoaderForTesting('fr', () => Promise.reject(new Error('module missing')));
        await expect(settings.updateSettings({ language: 'fr' })).rejects.toThrow('module missing');
        expect(saves).toEqual([]);
        expect(document.documentElement.lang).toBe('en');
        setLanguageLoaderForTesting('fr', undefined);
    });
});

describe('saving', () => {
    it('stores overlapping changes in call order, so the last save holds them all', async () => {
        await settings.loadSettings();
        let finishFirst: () => void = () => {};
        const base = invokeMock.getMockImplementation()!;
        let held = false;
        invokeMock.mockImplementation((async (name: string, args?: unknown) => {
            if (name === 'settings_set' && !held) {
                held = true;
                await new Promise<void>((resolve) => (finishFirst = resolve));
            }
            return base(name as never, args as never);
        }) as never);
        const first = settings.updateSettings({ subAuto: 'lang' });
        const second = settings.updateSettings({ audioLang: 'da' });
        await new Promise((resolve) => setTimeout(resolve, 0));
        // The second save waits for the first, whatever order the core would answer in.
        expect(saves).toEqual([]);
        finishFirst();
        await Promise.all([first, second]);
        expect(saves.map((save) => [(save as Settings).subAuto, (save as Settings).audioLang])).toEqual([
            ['lang', DEFAULT_SETTINGS.audioLang],
            ['lang', 'da']
        ]);
    });
});
