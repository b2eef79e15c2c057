// The movie and series details pages, the match dialog and the metadata settings in headless
// Chromium against the real core, with TMDB and Cinemeta stood in for by the loopback fakes,
// on a small imported playlist whose titles the fakes know.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startFakeMeta } from './fake-meta.mjs';
import { openPage, setLanguage, startBrowser, startServe, until } from './harness.mjs';

let serve;
let browser;
let fakes;
let files;
let movieId;
let otherMovieId;
let seriesId;
let episodes;
let demoSeriesId;

// A film the fakes know, another that TMDB recommends beside it, and a series whose provider
// calls its episodes by their codes only.
const M3U = [
    '#EXTM3U',
    '#EXTINF:-1 group-title="Action",Skyline Run (2024)',
    'http://127.0.0.1:9/movie/u/p/301.mp4',
    '#EXTINF:-1 group-title="Sci-Fi",Orbit Nine (2025)',
    'http://127.0.0.1:9/movie/u/p/302.mp4',
    '#EXTINF:-1 group-title="Drama",Signal Lost S01 E01',
    'http://127.0.0.1:9/series/u/p/401.mp4',
    '#EXTINF:-1 group-title="Drama",Signal Lost S01 E02',
    'http://127.0.0.1:9/series/u/p/402.mp4',
    '#EXTINF:-1 group-title="Drama",Signal Lost S01 E03',
    'http://127.0.0.1:9/series/u/p/403.mp4',
    ''
].join('\n');

const call = (name, args) => serve.ok(name, args);
const DEMO = 1;

async function setSettings(patch) {
    const current = (await call('settings_get', { key: 'app' })) ?? {};
    await call('settings_set', { key: 'app', value: { ...current, ...patch } });
}

// The commands the page sends, in order, from now on.
function sentCommands(page) {
    const names = [];
    page.on('request', (request) => {
        const match = /\/ipc\/([^?]+)$/.exec(request.url());
        if (match) names.push(decodeURIComponent(match[1]));
    });
    return names;
}

// The words as read: the marks that keep each part of a line in its own direction left out.
const textsOf = (page, selector) =>
    page.$$eval(selector, (elements) =>
        elements.map((element) => element.textContent.replace(/[\u2066-\u2069]/g, '').replace(/\s+/g, ' ').trim())
    );
// The text of the first match ('' while there is none).
const textOf = async (page, selector) => (await textsOf(page, selector))[0] ?? '';
const hasText = (page, selector, text) => async () => (await textsOf(page, selector)).some((t) => t.includes(text));

// Asserts that `names` holds each of `order` in that order.
function assertOrder(names, order) {
    const positions = order.map((name) => names.indexOf(name));
    assert.ok(!positions.includes(-1), `missing one of ${order} in ${names}`);
    assert.deepEqual(positions, [...positions].sort((a, b) => a - b), `order of ${order} in ${names}`);
}

before(async () => {
    files = mkdtempSync(join(tmpdir(), 'vexa-details-'));
    writeFileSync(join(files, 'details.m3u'), M3U);
    serve = await startServe();
    browser = await startBrowser();
    fakes = await startFakeMeta();
    await fakes.applyTo(serve);
    const path = await call('playlist_import_file', { path: join(files, 'details.m3u') });
    const playlistId = await call('playlist_add', { playlist: { name: 'Details', type: 'M3U', url: path } });
    assert.equal(await call('sync_start', { playlistId }), true);
    await until('the import', async () => (await call('sync_state')).status === 'done');
    await call('settings_set', { key: 'activePlaylistId', value: playlistId });
    const query = { playlistId, genre: null, favoritesOnly: false, watchedOnly: false, search: null, sort: 'default', offset: 0, limit: 50, hiddenGenres: [] };
    const movies = await call('vod_query', { query });
    movieId = movies.find((movie) => movie.name.startsWith('Skyline')).id;
    otherMovieId = movies.find((movie) => movie.name.startsWith('Orbit')).id;
    seriesId = (await call('series_query', { query }))[0].id;
    // The demo catalogue every data folder holds, whose series carry the provider's ratings.
    const demo = await call('series_query', { query: { ...query, playlistId: DEMO } });
    demoSeriesId = demo.find((series) => series.name === 'Signal Lost').id;
    const detail = await call('series_detail', { id: seriesId, refresh: false });
    episodes = detail.info.episodes['1'];
    // Half of the film watched; the series' first episode watched to its end.
    await call('watch_record', {
        update: { type: 'VOD', vodId: movieId, progressMs: 3_000_000, durationMs: 6_000_000 },
        forceSync: false
    });
    await call('watch_record', {
        update: { type: 'SERIES', seriesId, episodeId: episodes[0].id, progressMs: 2_690_000, durationMs: 2_700_000 },
        forceSync: false
    });
    await setSettings({ metaSource: 'tmdb', tmdbKeyMode: 'builtin' });
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    await fakes?.stop();
    if (files) rmSync(files, { recursive: true, force: true });
});

describe('details pages', () => {
    it('loads a movie page in order and lays the metadata over the provider’s data', async () => {
        const page = await openPage(browser, serve.origin, '/');
        const sent = sentCommands(page);
        await page.goto(`${serve.origin}/movies/${movieId}`);
        await page.waitForFunction(() => !!window.__vexa_dev);
        await until('the metadata', hasText(page, '.details h1', 'Skyline Run'));
        await until('the related titles', hasText(page, '.poster-row', 'Orbit Nine (2025)'));
        assertOrder(sent, ['vod_get', 'watch_resume_vod', 'vod_info', 'meta_details', 'meta_library']);

        assert.equal(await textOf(page, '.details h1'), 'Skyline Run');
        assert.equal(await textOf(page, '.details .provider'), 'Skyline Run (2024)');
        assert.deepEqual(await textsOf(page, '.details .actions button'), [
            'Resume · 0:50:00',
            'Play from start',
            'Favourite',
            'Download',
            'Trailer'
        ]);
        assert.deepEqual(await textsOf(page, '.cast .person .name'), ['Ada Stone', 'Ben Okoro']);
        // The person without a photo shows initials.
        assert.equal(await textOf(page, '.cast .person .initials'), 'BO');
        assert.equal(await textOf(page, '.match-status'), 'Info from TMDB · Wrong title? Change');
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('loads a series page with the continue episode and metadata titles for generic episode names', async () => {
        const page = await openPage(browser, serve.origin, '/');
        const sent = sentCommands(page);
        await page.goto(`${serve.origin}/series/${seriesId}`);
        await page.waitForFunction(() => !!window.__vexa_dev);
        await until('the episode metadata', hasText(page, '.episode .title', 'Static Night'));
        assertOrder(sent, ['series_detail', 'watch_series_history', 'meta_details', 'meta_episodes']);

        assert.equal(await textOf(page, '.details h1'), 'Signal Lost');
        assert.deepEqual(await textsOf(page, '.episode .title'), ['1. Static Night', '2. The Carrier', '3. Dead Air']);
        // The first episode is finished: the page continues with the second.
        assert.equal(await textOf(page, '.details .actions button.primary'), 'Play · S1E2');
        assert.ok((await textOf(page, '.episode')).includes('Watched'));
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('stands each episode’s download button inside its episode card, at both window sizes', async () => {
        const page = await openPage(browser, serve.origin, `/series/${seriesId}`);
        await page.waitForSelector('.list li .episode-get');
        const problems = [];
        for (const size of [{ width: 1024, height: 700 }, { width: 1280, height: 800 }]) {
            await page.setViewportSize(size);
            await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
            const cards = await page.$$eval('.list li', (items) =>
                items.map((item) => {
                    // The card: the episode's nearest box that paints a fill of its own.
                    let card = item.querySelector('.episode');
                    while (card && getComputedStyle(card).backgroundColor === 'rgba(0, 0, 0, 0)') card = card.parentElement;
                    const get = item.querySelector('.episode-get');
                    return {
                        card: card?.getBoundingClientRect().toJSON() ?? null,
                        get: get.getBoundingClientRect().toJSON(),
                        holds: !!card?.contains(get)
                    };
                })
            );
            for (const { card, get, holds } of cards) {
                const inside = card && get.left >= card.left && get.right <= card.right && get.top >= card.top && get.bottom <= card.bottom;
                if (!holds || !inside) problems.push(`${size.width}×${size.height}: ${JSON.stringify({ card, get })}`);
            }
        }
        assert.deepEqual(problems, []);
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('keeps the playlist’s cast line where TMDB names no cast, and leaves the cast to TMDB’s row where it does', async () => {
        // The demo catalogue's series carry their cast; TMDB answers Kitchen Stories without one
        // and Signal Lost with its own.
        const DEMO = 1;
        const cases = [
            { search: 'Kitchen', line: 'Luca Bianchi, Amara Obi, Jonas Lind', people: [] },
            { search: 'Signal', line: null, people: ['Ada Stone', 'Ben Okoro'] }
        ];
        const credits = (page) =>
            page.$$eval('.details .credits dt', (terms) =>
                Object.fromEntries(terms.map((term) => [term.textContent.trim(), term.nextElementSibling.textContent.trim()]))
            );
        const page = await openPage(browser, serve.origin, '/');
        for (const { search, line, people } of cases) {
            const [series] = await call('series_query', { query: { playlistId: DEMO, search, limit: 1 } });
            await page.goto(`${serve.origin}/series/${series.id}`);
            await until(`${search}: the metadata`, hasText(page, '.match-status', 'Info from TMDB'));
            if (people.length) await until(`${search}: the cast row`, async () => (await textsOf(page, '.cast .person')).length > 0);
            assert.equal((await credits(page)).Cast ?? null, line, search);
            assert.deepEqual(await textsOf(page, '.cast .person .name'), people, search);
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('keeps episodes, Play and cast through a refresh, with dates in the page’s language', async () => {
        const page = await openPage(browser, serve.origin, '/');
        await page.waitForFunction(() => window.__vexa_page?.app?.ready === true);
        const refreshed = () =>
            page.waitForResponse((response) => {
                const request = response.request();
                return request.url().endsWith('/ipc/watch_series_history') && request.method() === 'POST';
            });
        const shown = async () => ({
            titles: await textsOf(page, '.episode .title'),
            play: await textOf(page, '.details .actions button.primary'),
            cast: await textsOf(page, '.cast .person .name'),
            lines: await textsOf(page, '.episode .line'),
            notice: await textOf(page, '.episodes p.muted')
        });
        // A series of an M3U playlist: its provider can't be asked again, with metadata off and on.
        for (const metaSource of ['off', 'tmdb']) {
            await page.evaluate((source) => window.__vexa_page.settings.updateSettings({ metaSource: source, language: 'fr' }), metaSource);
            await page.goto(`${serve.origin}/series/${seriesId}`);
            const titles = metaSource === 'off' ? 'Signal Lost S01 E01' : 'Static Night';
            await until('the episodes', hasText(page, '.episode .title', titles));
            if (metaSource === 'tmdb') await until('the cast', async () => (await textsOf(page, '.cast .person')).length > 0);
            const before = await shown();
            const answered = refreshed();
            await page.click('.details .actions button:has-text("Actualiser")');
            await answered;
            if (metaSource === 'tmdb') await page.waitForResponse((response) => response.url().endsWith('/ipc/meta_episodes'));
            await until('the refreshed page', async () => JSON.stringify(await shown()) === JSON.stringify(before)).catch(() => {});
            assert.deepEqual(await shown(), before, metaSource);
            assert.equal(before.notice, '');
            assert.equal(before.titles.length, 3);
            assert.ok(before.play.includes('S1E2'), before.play);
            if (metaSource === 'tmdb') {
                assert.ok(before.cast.length > 0);
                assert.match(before.lines[0], /^1 juin 2024 · /);
            }
        }
        await page.evaluate(() => window.__vexa_page.settings.updateSettings({ language: 'ar' }));
        await until('the Arabic dates', async () => (await textOf(page, '.episode .line')).startsWith('1 يونيو 2024'));
        await page.evaluate(() => window.__vexa_page.settings.updateSettings({ language: 'en' }));
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('writes ratings and votes in the page’s language', async () => {
        const page = await openPage(browser, serve.origin, '/');
        const badge = async (kind) => ({
            text: await textOf(page, `.details .rating.${kind}`),
            title: await page.$eval(`.details .rating.${kind}`, (el) => el.title.replace(/[\u2066-\u2069]/g, ''))
        });
        try {
            await setLanguage(page, 'fr');
            await page.goto(`${serve.origin}/movies/${movieId}`);
            await until('the TMDB rating', hasText(page, '.details .rating.tmdb', 'TMDB'));
            // French groups thousands with a narrow no-break space.
            assert.deepEqual(await badge('tmdb'), { text: 'TMDB 7,5', title: 'TMDB · 1\u202f200 votes' });
            await setLanguage(page, 'de');
            await until('the German votes', async () => (await badge('tmdb')).title === 'TMDB · 1.200 Stimmen');
            assert.equal((await badge('tmdb')).text, 'TMDB 7,5');

            // Without metadata, the provider's own rating.
            await setLanguage(page, 'fr');
            await page.evaluate(() => window.__vexa_dev.settings.updateSettings({ metaSource: 'off' }));
            await page.goto(`${serve.origin}/series/${demoSeriesId}`);
            await until('the provider’s rating', hasText(page, '.details .rating.star', '★'));
            assert.equal(await textOf(page, '.details .rating.star'), '★ 8,6');
        } finally {
            await page.evaluate(() => window.__vexa_dev.settings.updateSettings({ language: 'en', metaSource: 'tmdb' }));
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('leaves the first page’s late metadata off the next page', async () => {
        const page = await openPage(browser, serve.origin, '/');
        // Notes each metadata answer once the page has read it and done all that follows from
        // it: a task queued when the read settles runs after every step the answer set off.
        await page.addInitScript(() => {
            const fetched = window.fetch;
            window.__metaRead = [];
            window.fetch = async (input, init) => {
                const response = await fetched(input, init);
                if (String(input).endsWith('/ipc/meta_details')) {
                    const { id } = JSON.parse(init.body);
                    const read = response.text.bind(response);
                    response.text = async () => {
                        const body = await read();
                        setTimeout(() => window.__metaRead.push(id));
                        return body;
                    };
                }
                return response;
            };
        });
        // The first film's metadata is held until the second film's page shows its own.
        let release;
        const released = new Promise((resolve) => (release = resolve));
        let firstAsked;
        const asked = new Promise((resolve) => (firstAsked = resolve));
        await page.route('**/ipc/meta_details', async (route) => {
            if (route.request().postDataJSON().id === movieId) {
                firstAsked();
                await released;
            }
            await route.continue();
        });
        await page.goto(`${serve.origin}/movies/${movieId}`);
        await asked;
        // On to the next film within the page, as its links go: the same view with another id.
        await page.evaluate((path) => {
            const link = document.createElement('a');
            link.href = path;
            document.body.append(link);
            link.click();
            link.remove();
        }, `/movies/${otherMovieId}`);
        await until('the next film’s metadata', async () => (await textOf(page, '.details h1')) === 'Orbit Nine');
        release();
        await until('the first film’s metadata read', () =>
            page.evaluate((id) => window.__metaRead.includes(id), movieId)
        );
        assert.equal(await textOf(page, '.details h1'), 'Orbit Nine');
        assert.equal(new URL(page.url()).pathname, `/movies/${otherMovieId}`);
        await page.close();
    });
});

describe('match dialog', () => {
    it('sets a match, turns the information off and goes back to automatic matching', async () => {
        const page = await openPage(browser, serve.origin, `/movies/${movieId}`);
        await until('the metadata', hasText(page, '.match-status', 'Info from TMDB'));

        await page.click('.match-status button:has-text("Change")');
        await page.waitForSelector('[role=dialog] input');
        await page.fill('[role=dialog] input', 'orbit');
        await page.click('[role=dialog] button:has-text("Search")');
        await until('the candidates', hasText(page, '[role=dialog] .candidate', 'Orbit Nine'));
        assert.deepEqual(await textsOf(page, '[role=dialog] .candidate .title'), ['Orbit Nine (2025)']);
        await page.click('[role=dialog] .candidate');
        await until('the new match', hasText(page, '.details h1', 'Orbit Nine'));
        assert.equal(await page.$('[role=dialog]'), null);
        assert.equal((await call('meta_details', { config: { tmdb: true }, kind: 'movie', id: movieId, providerTmdb: null })).ids.manual, true);

        await page.click('.match-status button:has-text("Change")');
        await page.click('[role=dialog] button:has-text("Don\'t show extra info")');
        await until('the information off', hasText(page, '.match-status', 'Extra info is off for this title.'));
        assert.equal(await textOf(page, '.details h1'), 'Skyline Run (2024)');
        assert.equal(await page.$('.cast'), null);

        await page.click('.match-status button:has-text("Turn on")');
        await until('the automatic match', hasText(page, '.details h1', 'Skyline Run'));
        await until('the source line', hasText(page, '.match-status', 'Info from TMDB'));

        await page.click('.match-status button:has-text("Change")');
        await page.fill('[role=dialog] input', 'orbit');
        await page.click('[role=dialog] button:has-text("Search")');
        await page.click('[role=dialog] .candidate');
        await until('the manual match', async () => (await textOf(page, '.details h1')) === 'Orbit Nine');
        await page.click('.match-status button:has-text("Change")');
        await page.click('[role=dialog] button:has-text("Match automatically")');
        await until('the automatic match again', async () => (await textOf(page, '.details h1')) === 'Skyline Run');
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});

describe('metadata settings', () => {
    it('chooses the source, tests keys, keeps the user’s key sealed and clears the saved information', async () => {
        // Some saved information to count and clear.
        await call('meta_details', { config: { tmdb: true }, kind: 'series', id: seriesId, providerTmdb: null });
        const page = await openPage(browser, serve.origin, '/settings?section=metadata');
        await until('the figures', async () => /saved pages/.test(await textOf(page, '.cache .figures')));
        const before = Number(/^(\d+)/.exec(await textOf(page, '.cache .figures'))[1]);
        assert.ok(before > 0, 'the details saved information');

        await page.click('[data-source=cinemeta]');
        assert.equal(await page.$('.status'), null);
        assert.equal(await page.$('.key-field'), null);
        await page.click('[data-source=tmdb]');
        await until('the built-in key test', hasText(page, '.status', 'Connected to TMDB.'));

        await page.click('[data-mode=own]');
        assert.equal(await page.$('.status'), null);
        const commit = async (value) => {
            await page.fill('.key-field', value);
            await page.$eval('.key-field', (field) => field.dispatchEvent(new Event('change', { bubbles: true })));
        };
        await commit('  not-a-key  ');
        await until('the refused key', hasText(page, '.status', "TMDB didn't accept this key."));
        // A key is stored as committed, alongside its test: the status may come first.
        const storedKey = async () => (await call('settings_get', { key: 'app' })).tmdbKey || null;
        const refused = await until('the refused key stored', storedKey);
        await commit('0123456789abcdef0123456789abcdef');
        await until('the accepted key', hasText(page, '.status', 'Connected to TMDB.'));

        // Stored sealed, never shown; the field holds only a mark for it.
        await until('the accepted key stored', async () => ((await storedKey()) ?? refused) !== refused);
        const stored = await call('settings_get', { key: 'app' });
        assert.match(stored.tmdbKey, /^sealed:/);
        assert.ok(!JSON.stringify(stored).includes('0123456789abcdef'));
        await page.reload();
        await page.waitForSelector('.key-field');
        assert.equal(await page.$eval('.key-field', (field) => field.value), '\u2022'.repeat(12));
        assert.equal(
            await page.$eval('.key-field', (field) => field.placeholder),
            'A key is saved. Enter a new one to replace it.'
        );
        await page.click('.card button:has-text("Test")');
        await until('the saved key test', hasText(page, '.status', 'Connected to TMDB.'));

        // Emptying the field removes the key.
        await commit('');
        await until('the key removed', async () => (await call('settings_get', { key: 'app' })).tmdbKey === '');
        assert.equal(await page.$eval('.key-field', (field) => field.value), '');
        assert.equal(
            await page.$eval('.key-field', (field) => field.placeholder),
            'API key (v3) or API Read Access Token (v4)'
        );

        await page.click('.cache button');
        await until('the toast', hasText(page, '.toast', `Cleared ${before} saved pages`));
        await until('the new figures', async () => (await textOf(page, '.cache .figures')).startsWith('0 saved pages'));
        await setSettings({ tmdbKeyMode: 'builtin' });
        // The refused key's test is a rejected call, which Chromium logs as a failed load.
        assert.deepEqual(page.errors.filter((error) => !error.includes('status of 400')), []);
        await page.close();
    });
});
