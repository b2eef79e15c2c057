import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn(async () => () => {})
}));

import { invoke } from '$lib/bridge';
import type { OsStatus, SavedSubtitle, SubtitleDownload, SubtitleHit } from '$lib/commands/subtitles';
import { player } from '$lib/player/controller.svelte';
import { services } from '$lib/player/services';
import { DEFAULT_SETTINGS, DEFAULT_SUB_STYLE, type SubStyle } from '$lib/settings/defaults';
import { LOCAL_KEYS } from '$lib/settings/local-storage';
import { StyleEditor } from '$lib/subtitles/style-editor.svelte';
import { presetStyle } from '$lib/subtitles/sub-style';
import { settings } from './settings.svelte';
import {
    applySubStyle,
    liftSubtitles,
    OsAccountState,
    registerSubtitleServices,
    resetPlayerStyleForTesting,
    SubtitlePanelState
} from './subtitles.svelte';

const invokeMock = vi.mocked(invoke);
type Call = { name: string; args: Record<string, unknown> };

// A core answering each command from `answers` (a value, or a function of the arguments);
// `fail` makes the named commands reject with the given error.
function core(answers: Record<string, unknown> = {}, fail: Record<string, unknown> = {}) {
    const calls: Call[] = [];
    invokeMock.mockImplementation((async (name: string, args: Record<string, unknown> = {}) => {
        calls.push({ name, args });
        if (name in fail) throw fail[name];
        const answer = answers[name];
        return typeof answer === 'function' ? answer(args) : (answer ?? null);
    }) as never);
    const named = (name: string) => calls.filter((call) => call.name === name);
    return {
        calls,
        named,
        properties: () => named('player_set_property').map((call) => [call.args.name, call.args.value]),
        mpv: () => named('player_command').map((call) => call.args.args as string[])
    };
}

const movie = { id: 9, name: 'Man of Steel', streamUrl: '/media/movie/man-of-steel.mkv' };
const series = { id: 40, name: 'Signal Lost' };
const episode = (id: string, season: number, number: number) => ({ id, season, episode_num: number, title: '' });

function playMovie() {
    player.now = { kind: 'vod', vod: movie };
}

function playEpisode(id = 'e1', season = 1, number = 2) {
    player.now = { kind: 'episode', series, episode: episode(id, season, number), url: 'x', all: [] };
}

const hit = (overrides: Partial<SubtitleHit> = {}): SubtitleHit => ({
    fileId: 101,
    fileName: 'man.of.steel.srt',
    language: 'fr',
    release: 'Man.of.Steel.2013.1080p',
    downloads: 12345,
    rating: 8.04,
    fps: 23.976,
    hearingImpaired: false,
    trusted: false,
    hd: true,
    foreignPartsOnly: false,
    uploader: 'sub-maker',
    season: null,
    episode: null,
    ...overrides
});

const configured: OsStatus = { configured: true, username: null, user: null };
const signedIn: OsStatus = {
    configured: true,
    username: 'vexa-tester',
    user: { allowedDownloads: 20, remainingDownloads: 19, level: 'Sub leecher', vip: false, resetTimeUtc: null }
};
const saved = (offset = 0): SavedSubtitle => ({
    path: '/data/opensubtitles/movie-9/man.of.steel.srt',
    language: 'fr',
    label: 'Man.of.Steel.2013.1080p',
    offset
});
const downloaded = (overrides: Partial<SubtitleDownload> = {}): SubtitleDownload => ({
    saved: saved(0),
    remaining: null,
    resetTimeUtc: null,
    cached: false,
    ...overrides
});

beforeEach(() => {
    settings.current = { ...DEFAULT_SETTINGS };
    localStorage.clear();
    for (const key of Object.keys(services)) delete services[key as keyof typeof services];
    registerSubtitleServices();
    player.id = 7;
    player.now = null;
    player.tracks = [];
    player.sid = false;
    player.fps = 0;
    player.height = 0;
    player.savedSub = null;
    player.osd = null;
    resetPlayerStyleForTesting();
});

afterEach(() => {
    vi.useRealTimers();
});

describe('applySubStyle', () => {
    it('sets the fourteen properties in order from the defaults', async () => {
        const backend = core();
        await applySubStyle();
        expect(backend.properties()).toEqual([
            ['sub-font', 'sans-serif'],
            ['sub-scale', 1],
            ['sub-bold', false],
            ['sub-italic', false],
            ['sub-color', '#ffffffff'],
            ['sub-border-style', 'outline-and-shadow'],
            ['sub-border-size', 3],
            ['sub-border-color', '#ff000000'],
            ['sub-shadow-offset', 1],
            ['sub-shadow-color', '#99000000'],
            ['sub-back-color', '#00000000'],
            ['sub-pos', 100],
            ['sub-ass-override', 'scale'],
            ['sub-codepage', 'auto']
        ]);
        expect(backend.named('player_set_property').every((call) => call.args.id === 7)).toBe(true);
    });

    it('follows the style: box, limits, colours and their opacity', async () => {
        const cases: { style: Partial<SubStyle>; expected: Record<string, unknown> }[] = [
            {
                style: presetStyle('box'),
                expected: {
                    'sub-border-style': 'background-box',
                    'sub-border-size': 0,
                    'sub-shadow-offset': 0,
                    'sub-back-color': '#bf000000'
                }
            },
            // With a box the outline and shadow widths do not count, whatever they hold.
            {
                style: { background: 'box', outline: 4, shadow: 2, backgroundColor: '#102030', backgroundOpacity: 60 },
                expected: { 'sub-border-size': 0, 'sub-shadow-offset': 0, 'sub-back-color': '#99102030' }
            },
            { style: { background: 'box', backgroundOpacity: 0 }, expected: { 'sub-back-color': '#00000000' } },
            { style: { background: 'box', backgroundOpacity: 140 }, expected: { 'sub-back-color': '#ff000000' } },
            // Without a box the box colour is never shown.
            { style: { backgroundColor: '#ffffff', backgroundOpacity: 100 }, expected: { 'sub-back-color': '#00000000' } },
            { style: { size: 250, raise: 40 }, expected: { 'sub-scale': 2.5, 'sub-pos': 60 } },
            { style: { size: 10, raise: 75 }, expected: { 'sub-scale': 0.3, 'sub-pos': 60 } },
            { style: { size: 400, raise: 12.6 }, expected: { 'sub-scale': 3, 'sub-pos': 87 } },
            {
                style: { color: '#FFE14D', outlineColor: 'red', font: 'Georgia', bold: true, italic: true },
                expected: {
                    'sub-color': '#ffFFE14D',
                    'sub-border-color': '#ff000000',
                    'sub-font': 'Georgia',
                    'sub-bold': true,
                    'sub-italic': true
                }
            },
            { style: { color: '#fff' }, expected: { 'sub-color': '#ff000000' } },
            { style: { overrideStyled: true }, expected: { 'sub-ass-override': 'force' } }
        ];
        for (const { style, expected } of cases) {
            const backend = core();
            settings.current = { ...DEFAULT_SETTINGS, subStyle: { ...DEFAULT_SUB_STYLE, ...style } };
            await applySubStyle();
            const set = Object.fromEntries(backend.properties());
            expect(Object.keys(set), JSON.stringify(style)).toHaveLength(14);
            for (const [name, value] of Object.entries(expected)) expect(set[name], `${JSON.stringify(style)} ${name}`).toEqual(value);
        }
    });

    it('goes on past a property that fails, and sets nothing without a player', async () => {
        const backend = core();
        invokeMock.mockImplementation((async (name: string, args: Record<string, unknown>) => {
            backend.calls.push({ name, args });
            if (args.name === 'sub-font') throw 'no such font';
            return null;
        }) as never);
        await applySubStyle();
        expect(backend.properties()).toHaveLength(14);

        const none = core();
        player.id = null;
        await applySubStyle();
        expect(none.calls).toEqual([]);
    });

    it('is applied again by every settings change that holds a style, which also stores its size', async () => {
        const backend = core();
        await settings.updateSettings({ subStyle: { ...DEFAULT_SUB_STYLE, size: 130 } });
        const subProperties = () => backend.properties().filter(([name]) => String(name).startsWith('sub-'));
        await vi.waitFor(() => expect(subProperties()).toHaveLength(14));
        const stored = backend.named('settings_set')[0].args.value as Record<string, unknown>;
        expect(stored.subtitleSize).toBe(130);
        expect(Object.fromEntries(subProperties())['sub-scale']).toBe(1.3);
    });
});

describe('the style on the running libmpv', () => {
    // The property names libmpv 0.35 (Debian 12) lists among the style's: no sub-border-style.
    const OLD_LIBMPV = [
        'sub-font', 'sub-scale', 'sub-bold', 'sub-italic', 'sub-color', 'sub-border-size', 'sub-border-color',
        'sub-shadow-offset', 'sub-shadow-color', 'sub-back-color', 'sub-pos', 'sub-ass-override', 'sub-codepage'
    ];

    it('asks once which properties exist and gives the box by the means of a libmpv without sub-border-style', async () => {
        const backend = core({ player_get_property: (args: { name: string }) => (args.name === 'property-list' ? OLD_LIBMPV : null) });
        const cases: { style: Partial<SubStyle>; expected: Record<string, unknown> }[] = [
            // The box: its colour at its opacity, no outline, and the shadow offset as its padding.
            {
                style: presetStyle('box'),
                expected: { 'sub-border-size': 0, 'sub-shadow-offset': 3, 'sub-back-color': '#bf000000' }
            },
            { style: {}, expected: { 'sub-border-size': 3, 'sub-shadow-offset': 1, 'sub-back-color': '#00000000' } }
        ];
        for (const { style, expected } of cases) {
            settings.current = { ...DEFAULT_SETTINGS, subStyle: { ...DEFAULT_SUB_STYLE, ...style } };
            backend.calls.length = 0;
            await applySubStyle();
            const set = Object.fromEntries(backend.properties());
            expect(Object.keys(set).sort(), JSON.stringify(style)).toEqual([...OLD_LIBMPV].sort());
            for (const [name, value] of Object.entries(expected)) expect(set[name], `${JSON.stringify(style)} ${name}`).toEqual(value);
        }
        expect(backend.calls.filter((call) => call.name === 'player_get_property')).toEqual([]);
    });

    it('sets every property when libmpv does not say which it has', async () => {
        const backend = core({}, { player_get_property: 'property not found' });
        await applySubStyle();
        await applySubStyle();
        expect(backend.properties()).toHaveLength(28);
        // Without an answer it is asked again next time.
        expect(backend.named('player_get_property')).toHaveLength(2);
    });

    it('keeps the subtitles above the bars while they show, and at the style\'s height after', async () => {
        const backend = core();
        settings.current = { ...DEFAULT_SETTINGS, subStyle: { ...DEFAULT_SUB_STYLE, raise: 20 } };
        await applySubStyle();
        await liftSubtitles(12.4); // below the raise: nothing moves
        await liftSubtitles(30.2);
        await applySubStyle(); // a style change while the bars show keeps them clear
        await liftSubtitles(0);
        const positions = backend.properties().filter(([name]) => name === 'sub-pos').map(([, value]) => value);
        expect(positions).toEqual([80, 70, 70, 80]);

        // Changes sent at once go out one after another, the last one last.
        settings.current = { ...DEFAULT_SETTINGS };
        backend.calls.length = 0;
        await Promise.all([liftSubtitles(15), liftSubtitles(15), liftSubtitles(0), liftSubtitles(9)]);
        expect(backend.properties()).toEqual([
            ['sub-pos', 91]
        ]);
        await Promise.all([liftSubtitles(15), liftSubtitles(0)]);
        expect(backend.properties().slice(1)).toEqual([['sub-pos', 100]]);
    });
});

describe('the subtitle delay of a service subtitle', () => {
    it('stores one offset for a quick run of steps, the last one', async () => {
        vi.useFakeTimers();
        const backend = core();
        playMovie();
        player.tracks = [{ id: 4, type: 'sub', external: true, title: 'OpenSubtitles · Man.of.Steel' }];
        player.sid = 4;
        player.savedSub = { content: 'movie-9', path: saved().path, offset: 0 };
        for (let i = 0; i < 5; i++) void player.setSubDelay(player.nextSubDelay(0.1));
        await vi.advanceTimersByTimeAsync(599);
        expect(backend.named('opensubs_set_offset')).toEqual([]);
        await vi.advanceTimersByTimeAsync(1);
        expect(backend.named('opensubs_set_offset').map((call) => call.args)).toEqual([{ content: 'movie-9', offset: 0.5 }]);
    });
});

describe('the style editor', () => {
    function editor() {
        const stored: SubStyle[] = [];
        let current: SubStyle = { ...DEFAULT_SUB_STYLE };
        const edit = new StyleEditor(
            () => current,
            (style) => {
                stored.push(style);
                current = style;
            }
        );
        return { edit, stored };
    }

    it('stores a run of slider moves once, 400 ms after the last', async () => {
        vi.useFakeTimers();
        const { edit, stored } = editor();
        for (let size = 105; size <= 150; size += 5) {
            await vi.advanceTimersByTimeAsync(30);
            edit.slide({ size });
        }
        expect(edit.style.size).toBe(150);
        expect(stored).toEqual([]);
        await vi.advanceTimersByTimeAsync(399);
        expect(stored).toEqual([]);
        await vi.advanceTimersByTimeAsync(1);
        expect(stored.map((style) => style.size)).toEqual([150]);
        await vi.advanceTimersByTimeAsync(1000);
        expect(stored).toHaveLength(1);
    });

    it('stores at once on a final change, a choice, a preset and on leaving', () => {
        vi.useFakeTimers();
        const { edit, stored } = editor();
        edit.slide({ color: '#ff0000' });
        edit.settle({ color: '#00ff00' });
        expect(stored.map((style) => style.color)).toEqual(['#00ff00']);

        // A choice carries the pending slider value with it.
        edit.slide({ outline: 5 });
        edit.set({ bold: true });
        expect(stored.at(-1)).toMatchObject({ color: '#00ff00', outline: 5, bold: true });

        // A preset replaces every field: the colour goes back to white.
        edit.choosePreset('large');
        expect(stored.at(-1)).toEqual({ ...DEFAULT_SUB_STYLE, size: 140, bold: true });

        edit.slide({ raise: 12 });
        edit.flush();
        expect(stored.at(-1)?.raise).toBe(12);
        const count = stored.length;
        edit.flush();
        vi.advanceTimersByTime(1000);
        expect(stored).toHaveLength(count);
    });
});

describe('restoring the saved subtitle', () => {
    it('adds and selects it, with its delay and a flash, when the item has no other choice', async () => {
        const backend = core({ opensubs_saved: saved(2.5) });
        playMovie();
        await player.restoreSavedSub();
        expect(backend.named('opensubs_saved')[0].args).toEqual({ content: 'movie-9' });
        expect(backend.mpv()).toEqual([
            ['sub-add', saved().path, 'select', 'OpenSubtitles · Man.of.Steel.2013.1080p', 'fr']
        ]);
        expect(backend.properties()).toEqual([['sub-delay', 2.5]]);
        expect(player.osd?.text).toBe('Using saved subtitle');
        expect(player.savedSub).toEqual({ content: 'movie-9', path: saved().path, offset: 2.5 });
    });

    it('follows the track choice, which an episode shares with its whole series', async () => {
        const cases = [
            { sub: undefined, mode: 'select', flash: true },
            { sub: { lang: 'fr', title: 'OpenSubtitles · other', external: true }, mode: 'select', flash: true },
            { sub: 'off', mode: 'auto', flash: false },
            { sub: { lang: 'en', title: 'English', external: false }, mode: 'auto', flash: false }
        ] as const;
        for (const { sub, mode, flash } of cases) {
            localStorage.clear();
            if (sub) localStorage.setItem(LOCAL_KEYS.trackChoices, JSON.stringify({ 'series:40': { sub } }));
            player.osd = null;
            const backend = core({ opensubs_saved: saved(0) });
            playEpisode('e7', 2, 3);
            await player.restoreSavedSub();
            expect(backend.named('opensubs_saved')[0].args.content).toBe('series-40-episode-e7');
            expect(backend.mpv()[0]?.[2], JSON.stringify(sub)).toBe(mode);
            // An offset of 0 sets no delay; the flash shows only for a selected subtitle.
            expect(backend.properties()).toEqual([]);
            const osd = player.osd as { text: string } | null;
            expect(osd?.text ?? null).toBe(flash ? 'Using saved subtitle' : null);
            expect(player.savedSub?.content).toBe('series-40-episode-e7');
        }
    });

    it('restores nothing for a live channel, a failed lookup or an item that changed meanwhile', async () => {
        let backend = core({ opensubs_saved: saved(1) });
        player.now = { kind: 'live', channel: { id: 3, name: 'News', streamUrl: 'http://tv.test/3.ts' } };
        await player.restoreSavedSub();
        expect(backend.calls).toEqual([]);

        backend = core({}, { opensubs_saved: { message: 'Database is busy', status: 500 } });
        playMovie();
        await player.restoreSavedSub();
        expect(backend.mpv()).toEqual([]);
        expect(player.savedSub).toBeNull();

        let answer: (value: SavedSubtitle) => void = () => {};
        backend = core({ opensubs_saved: () => new Promise((resolve) => (answer = resolve)) });
        playMovie();
        const restoring = player.restoreSavedSub();
        await vi.waitFor(() => expect(backend.named('opensubs_saved')).toHaveLength(1));
        playEpisode();
        answer(saved(1));
        await restoring;
        expect(backend.mpv()).toEqual([]);
        expect(player.savedSub).toBeNull();
    });
});

describe('the subtitle panel', () => {
    it('searches at once in the subtitle language for the movie that plays, and loads the pick', async () => {
        settings.current = { ...DEFAULT_SETTINGS, osLang: '', subLang: 'nl' };
        const hits = [hit(), hit({ fileId: 102, release: null })];
        const backend = core({
            opensubs_status: signedIn,
            opensubs_search: hits,
            opensubs_download: downloaded({ remaining: 17 })
        });
        playMovie();
        player.fps = 23.976;
        player.height = 1080;
        player.tracks = [
            { id: 1, type: 'sub', lang: 'en', title: 'English' },
            { id: 4, type: 'sub', external: true, title: 'OpenSubtitles · earlier' },
            { id: 5, type: 'sub', external: true, title: 'my.srt' }
        ];
        const panel = new SubtitlePanelState();
        const closed = vi.fn();
        panel.onclose = closed;
        await panel.open();
        expect(backend.named('opensubs_search')[0].args.target).toEqual({
            kind: 'movie',
            id: 9,
            season: null,
            episode: null,
            language: 'nl',
            fps: 23.976,
            height: 1080
        });
        expect([panel.hits, panel.searched, panel.loading, panel.note]).toEqual([hits, true, false, '']);

        await panel.pick(hits[1]);
        expect(backend.named('opensubs_download')[0].args.pick).toEqual({
            content: 'movie-9',
            fileId: 102,
            fileName: 'man.of.steel.srt',
            language: 'fr',
            label: 'man.of.steel.srt'
        });
        // Only the service's earlier track goes; the new one is selected at its delay.
        expect(backend.mpv()).toEqual([
            ['sub-remove', '4'],
            ['sub-add', saved().path, 'select', 'OpenSubtitles · Man.of.Steel.2013.1080p', 'fr']
        ]);
        expect(backend.properties()).toEqual([['sub-delay', 0]]);
        expect(player.savedSub).toEqual({ content: 'movie-9', path: saved().path, offset: 0 });
        expect(JSON.parse(localStorage.getItem(LOCAL_KEYS.trackChoices)!)['movie:9'].sub).toEqual({
            lang: 'fr',
            title: 'OpenSubtitles · Man.of.Steel.2013.1080p',
            external: true
        });
        expect(player.osd?.text).toBe('17 downloads left today');
        expect(panel.status?.user?.remainingDownloads).toBe(17);
        expect([panel.downloading, closed.mock.calls.length]).toEqual([null, 1]);
    });

    it('flashes what the download says', async () => {
        const cases = [
            { answer: downloaded({ cached: true, remaining: 3 }), flash: 'Using the subtitle downloaded before' },
            { answer: downloaded({ remaining: null }), flash: 'Subtitle loaded' },
            { answer: downloaded({ remaining: 0 }), flash: '0 downloads left today' }
        ];
        for (const { answer, flash } of cases) {
            core({ opensubs_status: configured, opensubs_search: [hit()], opensubs_download: answer });
            playMovie();
            const panel = new SubtitlePanelState();
            await panel.open();
            await panel.pick(panel.hits[0]);
            expect(player.osd?.text).toBe(flash);
            // A guest has no count to change.
            expect(panel.status).toEqual(configured);
        }
    });

    it('searches an episode by its series and numbers, a number of 0 as none', async () => {
        const backend = core({ opensubs_status: configured, opensubs_search: [] });
        settings.current = { ...DEFAULT_SETTINGS, osLang: 'eo', subLang: 'nl' };
        playEpisode('e5', 0, 4);
        const panel = new SubtitlePanelState();
        await panel.open();
        expect(backend.named('opensubs_search')[0].args.target).toMatchObject({
            kind: 'episode',
            id: 40,
            season: null,
            episode: 4,
            language: 'eo',
            fps: null,
            height: null
        });
        expect(panel.note).toBe('No matching subtitles were found.');
    });

    it('shows only the notice when the service is not configured, and the guest row when status fails', async () => {
        let backend = core({ opensubs_status: { configured: false, username: null, user: null } });
        playMovie();
        let panel = new SubtitlePanelState();
        await panel.open();
        expect(panel.notConfigured).toBe(true);
        expect(backend.named('opensubs_search')).toEqual([]);

        backend = core({}, { opensubs_status: 'gone' });
        panel = new SubtitlePanelState();
        await panel.open();
        expect([panel.status, panel.notConfigured, backend.named('opensubs_search').length]).toEqual([null, false, 0]);
    });

    it('keeps the menu open with the error when a search or a download fails', async () => {
        const limit = { message: 'You have downloaded your allowed 5 subtitles for 24h.', status: 406 };
        const backend = core({ opensubs_status: configured, opensubs_search: [hit()] }, { opensubs_download: limit });
        playMovie();
        const panel = new SubtitlePanelState();
        const closed = vi.fn();
        panel.onclose = closed;
        await panel.open();
        await panel.pick(panel.hits[0]);
        expect([panel.error, panel.downloading, closed.mock.calls.length]).toEqual([limit.message, null, 0]);
        expect(backend.mpv()).toEqual([]);

        core({ opensubs_status: configured }, { opensubs_search: { message: 'Service unavailable', status: 503 } });
        await panel.search();
        expect([panel.error, panel.hits, panel.searched]).toEqual(['Service unavailable', [], true]);
    });

    it('signs in, clears only the password, and searches; a refusal keeps the fields', async () => {
        const refusal = { message: 'Wrong user name or password.', status: 401 };
        let backend = core({ opensubs_status: configured, opensubs_search: [] }, { opensubs_login: refusal });
        playMovie();
        const panel = new SubtitlePanelState();
        await panel.open('signin');
        expect(backend.named('opensubs_search')).toEqual([]);
        panel.username = '  ';
        panel.password = 'secret';
        expect(panel.canSignIn).toBe(false);
        panel.username = 'vexa-tester';
        await panel.signInAndSearch();
        expect([panel.error, panel.password, panel.page]).toEqual([refusal.message, 'secret', 'signin']);

        backend = core({ opensubs_login: signedIn, opensubs_search: [] });
        await panel.signInAndSearch();
        expect(backend.named('opensubs_login')[0].args).toEqual({ username: 'vexa-tester', password: 'secret' });
        expect([panel.status, panel.username, panel.password, panel.page]).toEqual([signedIn, 'vexa-tester', '', 'search']);
        expect(backend.named('opensubs_search')).toHaveLength(1);

        core({}, { opensubs_logout: 'offline' });
        await panel.signOut();
        expect(panel.status).toEqual(signedIn);
    });

    it('stores a chosen language as the search language and searches again', async () => {
        const backend = core({ opensubs_status: configured, opensubs_search: [] });
        playMovie();
        const panel = new SubtitlePanelState();
        await panel.open();
        await panel.chooseLanguage('pt-BR');
        expect(settings.current.osLang).toBe('pt-BR');
        expect(backend.named('opensubs_search').map((call) => (call.args.target as { language: string }).language)).toEqual([
            'en',
            'pt-BR'
        ]);
    });
});

describe('the account block', () => {
    it('asks the service for the quota each time it is shown to someone signed in, never for a guest', async () => {
        const backend = core({ opensubs_status: signedIn, opensubs_refresh: { ...signedIn, username: 'renewed' } });
        for (let i = 0; i < 2; i++) {
            const account = new OsAccountState();
            await account.load();
            expect(account.status?.username).toBe('renewed');
        }
        expect(backend.named('opensubs_refresh')).toHaveLength(2);

        const guest = core({ opensubs_status: configured, settings_get: 'www.opensubtitles.test' });
        const account = new OsAccountState();
        await account.load();
        expect(guest.named('opensubs_refresh')).toEqual([]);
        expect(guest.named('settings_get')[0].args).toEqual({ key: 'opensubtitles_web_host' });
        await vi.waitFor(() => expect(account.webHost).toBe('www.opensubtitles.test'));
        account.openSignUp();
        expect(guest.named('open_external')[0].args).toEqual({ url: 'https://www.opensubtitles.test/en/users/sign_up' });
    });

    it('keeps the status it read when the refresh fails', async () => {
        core({ opensubs_status: signedIn }, { opensubs_refresh: 'offline' });
        const account = new OsAccountState();
        await account.load();
        expect(account.status).toEqual(signedIn);
    });
});
