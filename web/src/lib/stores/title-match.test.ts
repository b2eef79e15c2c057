import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn()
}));

import type { MetaSearchResult } from '$lib/commands/meta';
import { setLanguage } from '$lib/i18n/i18n.svelte';
import { DEFAULT_SETTINGS } from '$lib/settings/defaults';
import { metaConfig } from './meta-api';
import { scriptedCore as core } from './scripted-core';
import { settings } from './settings.svelte';
import { MatchSearch, MetaSettingsState, SAVED_KEY_MARK, cacheFigures } from './title-match.svelte';
import { toasts } from './toasts.svelte';

const named = (calls: { name: string }[], prefix = 'meta_') =>
    calls.map((call) => call.name).filter((name) => name.startsWith(prefix));

const candidate: MetaSearchResult = {
    title: 'Iron Mask',
    originalTitle: null,
    year: 2019,
    overview: null,
    poster: null,
    tmdb: 501,
    imdb: null,
    source: 'tmdb'
};

beforeEach(() => {
    settings.current = { ...DEFAULT_SETTINGS, metaSource: 'tmdb' };
    toasts.items = [];
});

describe('metadata configuration', () => {
    it('turns on at most one service and sends a key only in own-key mode', () => {
        const cases: [string, string, string, object][] = [
            ['off', 'own', 'k', { tmdb: false, cinemeta: false, tmdbKey: null }],
            ['cinemeta', 'own', ' sealed:abc ', { tmdb: false, cinemeta: true, tmdbKey: null }],
            ['tmdb', 'builtin', 'k', { tmdb: true, cinemeta: false, tmdbKey: null }],
            ['tmdb', 'own', '   ', { tmdb: true, cinemeta: false, tmdbKey: null }],
            ['tmdb', 'own', ' 0123abc ', { tmdb: true, cinemeta: false, tmdbKey: '0123abc' }]
        ];
        for (const [metaSource, tmdbKeyMode, tmdbKey, expected] of cases)
            expect(metaConfig({ ...DEFAULT_SETTINGS, metaSource, tmdbKeyMode, tmdbKey, language: 'de' }), metaSource + tmdbKeyMode).toEqual(
                { ...expected, language: 'de' }
            );
    });
});

describe('match dialog', () => {
    it('searches the prepared name, and keeps a failed search’s message', async () => {
        const calls = core({
            meta_search: ({ query }) =>
                query === 'Iron Mask 2019' ? [candidate] : Promise.reject({ code: 'network', message: 'No connection.' })
        });
        const dialog = new MatchSearch('movie', 7, '[EN] Iron Mask - 2019', vi.fn(), vi.fn());
        await dialog.search();
        expect(calls[0].args).toMatchObject({ kind: 'movie', query: 'Iron Mask 2019', config: { tmdb: true } });
        expect([dialog.results, dialog.searched, dialog.searching]).toEqual([[candidate], true, false]);

        dialog.text = 'Iron';
        await dialog.search();
        expect([dialog.results, dialog.error]).toEqual([[], 'No connection.']);
    });

    it('sends no search for a name that is only a tag', async () => {
        const calls = core({});
        const dialog = new MatchSearch('series', 7, '[FR]', vi.fn(), vi.fn());
        await dialog.search();
        expect([calls, dialog.searched]).toEqual([[], false]);
    });

    it('runs one action at a time and reports in order', async () => {
        let finish!: () => void;
        const calls = core({
            meta_set_match: () => new Promise<null>((resolve) => (finish = () => resolve(null))),
            meta_turn_off: () => null,
            meta_reset_match: () => null
        });
        const order: string[] = [];
        const dialog = new MatchSearch('movie', 7, 'x', () => order.push('changed'), () => order.push('closed'));
        const first = dialog.act({ kind: 'set', candidate });
        await dialog.act({ kind: 'off' });
        await dialog.act({ kind: 'auto' });
        expect(dialog.busy).toBe(true);
        finish();
        await first;
        expect(named(calls)).toEqual(['meta_set_match']);
        expect(calls[0].args).toEqual({ kind: 'movie', id: 7, tmdb: 501, imdb: null });
        expect([order, dialog.busy]).toEqual([['changed', 'closed'], false]);
    });

    it('keeps the dialog open with a six-second error toast when an action fails', async () => {
        vi.useFakeTimers();
        core({ meta_reset_match: () => Promise.reject({ code: 'db', message: 'The library is busy.' }) });
        const changed = vi.fn();
        const closed = vi.fn();
        const dialog = new MatchSearch('series', 3, 'x', changed, closed);
        await dialog.act({ kind: 'auto' });
        expect([changed.mock.calls.length, closed.mock.calls.length, dialog.busy]).toEqual([0, 0, false]);
        expect(toasts.items.map((toast) => [toast.text, toast.kind])).toEqual([['The library is busy.', 'error']]);
        await vi.advanceTimersByTimeAsync(5900);
        expect(toasts.items.length).toBe(1);
        await vi.advanceTimersByTimeAsync(200);
        expect(toasts.items.length).toBe(0);
        vi.useRealTimers();
    });
});

describe('metadata settings', () => {
    it('turns each key test answer into its status', async () => {
        const answers: [unknown, string][] = [
            [null, 'ok'],
            [{ code: 'tmdb_auth', message: 'Rejected.' }, 'tmdb_auth'],
            [{ code: 'tmdb_no_key', message: 'No built-in key.' }, 'tmdb_no_key'],
            [{ code: 'rate_limited', message: 'Slow down.' }, 'rate_limited'],
            ['socket closed', 'network']
        ];
        const section = new MetaSettingsState();
        for (const [answer, status] of answers) {
            core({ meta_test_tmdb: () => (answer === null ? null : Promise.reject(answer)) });
            await section.test();
            expect([section.status, section.testing], String(answer)).toEqual([status, false]);
        }
    });

    it('tests the saved key in own-key mode, a typed key as typed, and the built-in one otherwise', async () => {
        const calls = core({ meta_test_tmdb: () => null });
        const section = new MetaSettingsState();
        settings.current = { ...DEFAULT_SETTINGS, metaSource: 'tmdb', tmdbKeyMode: 'own', tmdbKey: '  ' };
        await section.test();
        settings.current = { ...settings.current, tmdbKey: 'sealed:AAAA' };
        await section.test();
        await section.commitKey('  typed-key  ');
        await section.chooseMode('builtin');
        expect(calls.filter((call) => call.name === 'meta_test_tmdb').map((call) => call.args.key)).toEqual([
            null,
            'sealed:AAAA',
            'typed-key',
            null
        ]);
        // The key was stored trimmed.
        const saved = calls.filter((call) => call.name === 'settings_set');
        expect((saved[0].args.value as { tmdbKey: string }).tmdbKey).toBe('typed-key');
    });

    it('keeps the saved key behind its mark and removes it when the field is emptied', async () => {
        const calls = core({ meta_test_tmdb: () => null });
        const section = new MetaSettingsState();
        settings.current = { ...DEFAULT_SETTINGS, metaSource: 'tmdb', tmdbKeyMode: 'own', tmdbKey: 'sealed:AAAA' };
        const stored = () => calls.filter((call) => call.name === 'settings_set').map((call) => (call.args.value as { tmdbKey: string }).tmdbKey);
        await section.commitKey(SAVED_KEY_MARK);
        await section.commitKey(`${SAVED_KEY_MARK.slice(2)}x`);
        expect(stored()).toEqual([]);

        await section.commitKey('  ');
        expect(stored()).toEqual(['']);
        expect(settings.current.tmdbKey).toBe('');
        // With no key of the user's, the test asks about the built-in one.
        expect(calls.filter((call) => call.name === 'meta_test_tmdb').map((call) => call.args.key)).toEqual([null]);
        // Nothing left to remove: an empty field stores nothing more.
        await section.commitKey('');
        expect(stored()).toEqual(['']);
    });

    it('tests when TMDB is chosen and clears the status for the other sources', async () => {
        const calls = core({ meta_test_tmdb: () => Promise.reject({ code: 'tmdb_auth', message: 'x' }) });
        const section = new MetaSettingsState();
        await section.chooseSource('tmdb');
        expect(section.status).toBe('tmdb_auth');
        await section.chooseSource('cinemeta');
        expect([section.status, settings.current.metaSource]).toEqual([null, 'cinemeta']);
        await section.chooseMode('own');
        expect(named(calls)).toEqual(['meta_test_tmdb']);
    });

    it('clears the saved information and shows the new figures', async () => {
        let info = { entries: 40, bytes: 3_250_000, matches: 6 };
        core({
            meta_cache_info: () => info,
            meta_clear_cache: () => {
                info = { entries: 0, bytes: 0, matches: 6 };
                return 40;
            }
        });
        const section = new MetaSettingsState();
        await section.loadCache();
        expect(cacheFigures(section.cache)).toEqual({ n: 40, size: '3.1', m: 6 });
        await section.clear();
        expect(toasts.items.map((toast) => [toast.text, toast.kind])).toEqual([['Cleared 40 saved pages', 'success']]);
        expect(cacheFigures(section.cache)).toEqual({ n: 0, size: '0.0', m: 6 });

        core({ meta_clear_cache: () => Promise.reject({ code: 'db', message: 'Locked.' }) });
        await section.clear();
        expect(toasts.items.at(-1)?.text).toBe('Locked.');
        expect(cacheFigures(section.cache)).toEqual({ n: 0, size: '0.0', m: 6 });
    });

    it("writes the size in the page's language", async () => {
        // 1234.5 MB, as the saved pages' line counts them (2^20 bytes each).
        const info = { entries: 3, bytes: 1234.5 * 1_048_576, matches: 1 };
        const cases: [string, string][] = [
            ['en', '1,234.5'],
            ['ar', '1,234.5'],
            ['de', '1.234,5'],
            ['fr', '1\u202f234,5']
        ];
        try {
            for (const [language, size] of cases) {
                await setLanguage(language);
                expect(cacheFigures(info)?.size, language).toBe(size);
            }
        } finally {
            await setLanguage('en');
        }
    });
});
