// The Home screen and its settings section in headless Chromium against the real core, on the
// demo catalogue, with history, favourites and settings written through the core's own
// commands.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startFakeMeta } from './fake-meta.mjs';
import { loadPlaylist } from './guide-fixtures.mjs';
import { openPage, SAMPLE_M3U, startBrowser, startServe, until } from './harness.mjs';

let serve;
let browser;
let fakes;
const PLAYLIST = 1;

const call = (name, args) => serve.ok(name, args);

const ALL_ROWS = {
    hero: true,
    continueWatching: true,
    recentChannels: true,
    favoriteChannels: true,
    discover: true,
    categories: true
};

async function setSettings(patch) {
    const current = (await call('settings_get', { key: 'app' })) ?? {};
    await call('settings_set', { key: 'app', value: { ...current, ...patch } });
}

// The titles of the rows, in screen order.
const rowTitles = (page) => page.$$eval('.home .poster-row h2', (titles) => titles.map((title) => title.textContent.trim()));

// The progress the page recorded for each play it started, once the core has answered: a
// record still on its way could land after the test's own.
function recordedPlays(page) {
    const plays = [];
    page.on('requestfinished', (request) => {
        if (request.url().endsWith('/ipc/watch_record')) plays.push(JSON.parse(request.postData()).update);
    });
    return plays;
}

before(async () => {
    serve = await startServe();
    browser = await startBrowser();
    fakes = await startFakeMeta();
    await fakes.applyTo(serve);
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    await fakes?.stop();
});

const ROW_TITLES = {
    trending_movies: 'Trending movies',
    trending_series: 'Trending series',
    popular_movies: 'Popular movies',
    popular_series: 'Popular series',
    top_movies: 'Top rated movies',
    top_series: 'Top rated series',
    new_movies: 'New releases',
    featured_movies: 'Featured movies',
    featured_series: 'Featured series'
};

// The page's German texts, for the test that asks the catalogue in German (the page then
// speaks German too).
const GERMAN = Object.fromEntries(
    [...readFileSync(new URL('../../web/src/lib/i18n/lang/de.ts', import.meta.url), 'utf8').matchAll(/^\s+'([^']+)': ("(?:[^"\\]|\\.)*"),$/gm)].map(
        ([, key, text]) => [key, JSON.parse(text)]
    )
);

// The catalogue rows the core builds for the demo playlist under the page's settings.
async function homePayload(source) {
    const config = { tmdb: source === 'tmdb', cinemeta: source === 'cinemeta', tmdbKey: null, language: 'en' };
    return call('meta_home', { config, playlistId: PLAYLIST, hiddenVod: [], hiddenSeries: [] });
}

// The title the hero shows now: its logo's text or its heading.
const heroTitle = (page) =>
    page.evaluate(() => {
        const content = document.querySelector('.home .hero .content');
        return content?.querySelector('img.logo')?.alt ?? content?.querySelector('.title')?.textContent ?? null;
    });

describe('home screen', () => {
    it('shows its sections in order and continues what was watched', async () => {
        const [movie] = await call('vod_query', { query: { playlistId: PLAYLIST, search: 'Skyline', limit: 1 } });
        const [series] = await call('series_query', { query: { playlistId: PLAYLIST, search: 'Signal', limit: 1 } });
        const detail = await call('series_detail', { id: series.id, refresh: false });
        const firstSeason = Object.keys(detail.info.episodes).sort((a, b) => a - b)[0];
        const [first, second] = detail.info.episodes[firstSeason];
        await call('watch_record', { update: { type: 'VOD', vodId: movie.id, progressMs: 60_000, durationMs: 6_000_000 } });
        // The first episode watched to 96 %: the series goes on with the second.
        await call('watch_record', {
            update: { type: 'SERIES', seriesId: series.id, episodeId: first.id, progressMs: 2_592_000, durationMs: 2_700_000 }
        });
        const channels = await call('channels_query', { query: { playlistId: PLAYLIST, limit: 3 } });
        await call('channel_touch', { id: channels[0].id });
        await call('channel_set_favorite', { id: channels[1].id, favorite: true });

        const page = await openPage(browser, serve.origin, '/');
        const plays = recordedPlays(page);
        await page.waitForSelector('.home .poster-row:has-text("Recently added")');
        const titles = await rowTitles(page);
        assert.deepEqual(titles.slice(0, 4), [
            'Continue watching',
            'Recent channels',
            'Favourite channels',
            'Recently added · Movies'
        ]);
        // Six movie categories at most, then the series ones.
        const genres = await call('vod_genres', { playlistId: PLAYLIST });
        const seriesGenres = await call('series_genres', { playlistId: PLAYLIST });
        assert.deepEqual(titles.slice(4), [
            ...genres.slice(0, 6).map((genre) => genre.name),
            ...seriesGenres.map((genre) => genre.name)
        ]);
        assert.equal(await page.$('.home .hero'), null);
        // Checked before anything plays: the player's own property calls may be refused here.
        assert.deepEqual(page.errors, []);

        // The series came last, so it leads; its card says what comes next.
        const cards = page.locator('.home .poster-row:has(h2:text-is("Continue watching")) .poster-card');
        assert.deepEqual(await cards.locator('.title').allTextContents(), [series.name, movie.name]);
        assert.equal((await cards.nth(0).locator('.sub').textContent()).trim(), 'Next episode');

        // The series' play action goes on with the episode after the finished one, from its start.
        await cards.nth(0).hover();
        await cards.nth(0).locator('.play').click();
        await until('the series plays', () => plays.find((play) => play.type === 'SERIES'));
        assert.deepEqual(
            plays.filter((play) => play.type === 'SERIES').map(({ episodeId, progressMs }) => ({ episodeId, progressMs })),
            [{ episodeId: second.id, progressMs: 0 }]
        );

        // A movie from continue watching starts where it was left.
        await page.goto(`${serve.origin}/`);
        await page.waitForSelector('.home .poster-row .poster');
        await cards.nth(1).click();
        await until('the movie plays', () => plays.find((play) => play.type === 'VOD'));
        assert.equal(plays.find((play) => play.type === 'VOD').progressMs, 60_000);

        // The keyboard: the first continue card (the movie, played last) has the focus; down
        // reaches the recent channel.
        await page.goto(`${serve.origin}/`);
        await until('the movie leads', async () => (await cards.locator('.title').allTextContents())[0] === movie.name);
        const focused = () =>
            page.evaluate(() => {
                const element = document.querySelector('.focused');
                return element ? `${element.closest('.poster-row')?.querySelector('h2')?.textContent}|${element.title}` : null;
            });
        await page.keyboard.press('ArrowDown');
        assert.equal(await focused(), `Continue watching|${movie.name}`);
        await page.keyboard.press('ArrowDown');
        assert.equal(await focused(), `Recent channels|${channels[0].name}`);

        // See all opens the full list.
        await page.click('.home .poster-row:has-text("Recently added") .see-all');
        await page.waitForURL((url) => url.pathname === '/movies' && url.searchParams.get('sort') === 'recently-added');
        await page.close();
    });

    it('shows the catalogue rows around the channels and moves the hero on by itself', async () => {
        await setSettings({ metaSource: 'tmdb', homeRows: ALL_ROWS });
        const payload = await homePayload('tmdb');
        const keys = payload.rows.map((row) => row.key);
        assert.ok(keys.includes('trending_movies') && keys.includes('top_movies'), keys.join());
        const heroMovie = payload.hero.find((entry) => entry.kind === 'movie');
        assert.ok(payload.hero.length >= 2 && heroMovie, 'the hero has titles to move between');
        // Watched for 5 seconds only: from the hero it starts at the beginning, from continue
        // watching at its saved progress.
        await call('watch_record', {
            update: { type: 'VOD', vodId: heroMovie.item.id, progressMs: 5_000, durationMs: 6_000_000 }
        });

        const page = await openPage(browser, serve.origin, '/');
        const plays = recordedPlays(page);
        await page.waitForSelector('.home .hero');
        await until('the catalogue rows', async () => {
            const shown = await rowTitles(page);
            return shown.includes(ROW_TITLES.top_movies) && shown.includes('Recently added · Movies');
        });
        const titles = await rowTitles(page);
        const top = keys.filter((key) => key.startsWith('trending')).map((key) => ROW_TITLES[key]);
        const other = keys.filter((key) => !key.startsWith('trending')).map((key) => ROW_TITLES[key]);
        assert.deepEqual(titles.slice(0, 4 + top.length + other.length), [
            'Continue watching',
            ...top,
            'Recent channels',
            'Favourite channels',
            ...other,
            'Recently added · Movies'
        ]);
        assert.equal(await page.$eval('.home', (home) => home.classList.contains('has-hero')), true);
        assert.equal(await page.$$eval('.home .hero .hero-dot', (dots) => dots.length), payload.hero.length);

        // The hero moves on by itself (every 9 seconds) and wraps.
        const first = await heroTitle(page);
        const shown = [first];
        await page.mouse.move(5, 5);
        await until(
            'the hero to move on',
            async () => {
                const now = await heroTitle(page);
                if (now !== shown.at(-1)) shown.push(now);
                return shown.length >= 2;
            },
            40_000
        );
        assert.notEqual(shown[1], first);

        // Played from the hero, the movie starts from the beginning.
        await page.hover('.home .hero');
        const heroDot = payload.hero.indexOf(heroMovie);
        await page.$$eval('.home .hero .hero-dot', (dots, index) => dots[index].click(), heroDot);
        await page.click('.home .hero .actions button:has-text("Play")');
        await until('the hero movie plays', () => plays.find((play) => play.vodId === heroMovie.item.id));
        assert.equal(plays.find((play) => play.vodId === heroMovie.item.id).progressMs, 0);
        await page.close();

        // From continue watching it starts at its saved 5 seconds (the play above recorded 0).
        await call('watch_record', {
            update: { type: 'VOD', vodId: heroMovie.item.id, progressMs: 5_000, durationMs: 6_000_000 }
        });
        const again = await openPage(browser, serve.origin, '/');
        const replays = recordedPlays(again);
        const cards = again.locator('.home .poster-row:has(h2:text-is("Continue watching")) .poster');
        await cards.first().waitFor();
        const title = heroMovie.meta.title ?? heroMovie.item.name;
        await until('the movie leads', async () => (await cards.locator('.title').allTextContents())[0] === title);
        await cards.first().click();
        await until('the movie plays', () => replays.find((play) => play.vodId === heroMovie.item.id));
        assert.equal(replays.find((play) => play.vodId === heroMovie.item.id).progressMs, 5_000);
        await again.close();
    });

    it('gives the popular rows the top place with Cinemeta', async () => {
        await setSettings({ metaSource: 'cinemeta' });
        const keys = (await homePayload('cinemeta')).rows.map((row) => row.key);
        assert.ok(keys.length > 0 && !keys.some((key) => key.startsWith('trending')), keys.join());
        const page = await openPage(browser, serve.origin, '/');
        // The library's own rows come from other calls than the catalogue's: wait for both.
        await until('the catalogue and library rows', async () => {
            const shown = await rowTitles(page);
            return shown.includes(ROW_TITLES[keys.at(-1)]) && shown.includes('Recent channels');
        });
        const titles = await rowTitles(page);
        const top = keys.filter((key) => key.startsWith('popular')).map((key) => ROW_TITLES[key]);
        assert.deepEqual(titles.slice(1, 2 + top.length), [...top, 'Recent channels']);
        if (await page.$('.home .hero .rating')) assert.match(await page.textContent('.home .hero .rating'), /^IMDb /);
        await page.close();
    });

    it('takes the catalogue rows away when TMDB refuses the key', async () => {
        // A language whose lists are not cached yet, so the build has to ask TMDB.
        await setSettings({ metaSource: 'tmdb', tmdbKeyMode: 'own', tmdbKey: 'not-a-key', language: 'de' });
        try {
            const answered = browser.context.waitForEvent('response', (response) => response.url().endsWith('/ipc/meta_home'));
            const page = await openPage(browser, serve.origin, '/');
            const refused = await answered;
            assert.deepEqual([refused.status(), (await refused.json()).code], [400, 'tmdb_auth']);
            await page.waitForSelector('.home .poster-row');
            const titles = await rowTitles(page);
            assert.equal(await page.$('.home .hero'), null);
            assert.ok(titles.includes(GERMAN['home.continue']), titles.join());
            const catalogue = Object.keys(ROW_TITLES).map((key) => GERMAN[`meta.row.${key}`]);
            assert.ok(catalogue.every(Boolean) && !titles.some((title) => catalogue.includes(title)), titles.join());
            await page.close();
        } finally {
            await setSettings({ metaSource: 'off', tmdbKeyMode: 'builtin', tmdbKey: '', language: 'en' });
        }
    });

    it('says when every row is off and leads to the Home settings', async () => {
        await setSettings({ homeRows: Object.fromEntries(Object.keys(ALL_ROWS).map((key) => [key, false])) });
        const page = await openPage(browser, serve.origin, '/');
        await page.waitForSelector('.home .empty');
        assert.equal(await page.textContent('.home .empty p'), 'All Home rows are turned off.');
        assert.equal(await page.$('.home .poster-row'), null);
        await page.click('.home .empty button:text-is("Choose rows")');
        await page.waitForURL((url) => url.pathname === '/settings' && url.searchParams.get('section') === 'home');

        await page.waitForSelector('.settings .content .row');
        const labels = await page.$$eval('.settings .content .row .name', (names) => names.map((name) => name.textContent));
        assert.deepEqual(labels, [
            'Featured banner',
            'Continue watching',
            'Recent channels',
            'Favourite channels',
            'Trending & popular',
            'Recently added & categories'
        ]);
        await page.click('.settings .content .row:has-text("Recent channels") input[type=checkbox]');
        await until('the switch is saved', async () => (await call('settings_get', { key: 'app' })).homeRows.recentChannels);
        assert.deepEqual((await call('settings_get', { key: 'app' })).homeRows, {
            ...Object.fromEntries(Object.keys(ALL_ROWS).map((key) => [key, false])),
            recentChannels: true
        });

        // Without a metadata source the section says what the banner and trending rows need.
        assert.match(await page.textContent('.settings .needs-meta'), /need a movie & series info source/);
        await page.click('.settings .needs-meta button');
        await until('the metadata section', async () => (await page.textContent('.settings .content h2')) === 'Movie & series info');
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('shows the empty state when nothing switched on has anything to show', async () => {
        // Metadata is off, so the banner and the trending rows have nothing.
        await setSettings({ metaSource: 'off', homeRows: { ...ALL_ROWS, continueWatching: false, recentChannels: false, favoriteChannels: false, categories: false } });
        const page = await openPage(browser, serve.origin, '/');
        await page.waitForSelector('.home .empty');
        assert.equal(await page.textContent('.home .empty p'), 'Nothing to show on Home yet.');
        await page.click('.home .empty button:text-is("Live TV")');
        await page.waitForURL((url) => url.pathname === '/live');
        await page.close();
    });

    it('says that a playlist of live channels alone has no movies or series, and shows its channels once watched', async () => {
        // Every row switched on, the catalogue service too: none has anything for live channels.
        await setSettings({ metaSource: 'tmdb', tmdbKeyMode: 'builtin', homeRows: ALL_ROWS });
        const files = mkdtempSync(join(tmpdir(), 'vexa-home-live-'));
        const channelsOnly = SAMPLE_M3U.split('\n').slice(0, 7);
        const playlistId = await loadPlaylist(serve, files, 'Channels only', channelsOnly);
        await call('settings_set', { key: 'activePlaylistId', value: playlistId });
        try {
            const page = await openPage(browser, serve.origin, '/');
            await page.waitForSelector('.home .empty p');
            assert.equal(
                await page.textContent('.home .empty p'),
                'This playlist has no movies or series. Its channels are in Live TV.'
            );
            assert.equal(await page.$('.home .poster-row'), null);
            await page.click('.home .empty button:text-is("Live TV")');
            await page.waitForURL((url) => url.pathname === '/live');
            await page.waitForSelector('.live .channel:has-text("Alpha News")');

            // A channel watched: Home shows it, and no notice.
            const [channel] = await call('channels_query', { query: { playlistId, limit: 1 } });
            await call('channel_touch', { id: channel.id });
            await page.goto(`${serve.origin}/`);
            await page.waitForSelector('.home .poster-row:has(h2:text-is("Recent channels")) .card');
            assert.deepEqual(await rowTitles(page), ['Recent channels']);
            assert.equal(await page.$('.home .empty'), null);
            assert.deepEqual(page.errors, []);
            await page.close();
        } finally {
            await call('settings_set', { key: 'activePlaylistId', value: PLAYLIST });
            await call('playlist_delete', { id: playlistId });
            await setSettings({ metaSource: 'off' });
            rmSync(files, { recursive: true, force: true });
        }
    });

    it('offers to add a playlist when there is none', async () => {
        await setSettings({ homeRows: ALL_ROWS });
        await call('playlist_delete', { id: PLAYLIST });
        // A library without playlists starts on the Playlists screen; Home, gone back to, says
        // why it is empty.
        const page = await openPage(browser, serve.origin, '/');
        await until('the Playlists screen', async () => (await page.evaluate(() => location.pathname)) === '/playlists');
        await page.evaluate(() => history.back());
        await page.waitForSelector('.home .empty p');
        assert.equal(await page.textContent('.home .empty p'), 'Nothing here yet. Add a playlist to get started.');
        assert.equal(await page.$('.home .poster-row'), null);
        // Focused at once: the first key shows it, Enter opens the Playlists screen.
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Enter');
        await page.waitForURL((url) => url.pathname === '/playlists');
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});
