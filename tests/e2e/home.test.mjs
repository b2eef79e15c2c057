// The Home screen and its settings section in headless Chromium against the real core, on the
// demo catalogue, with history, favourites and settings written through the core's own
// commands.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openPage, startBrowser, startServe, until } from './harness.mjs';

let serve;
let browser;
const PLAYLIST = 1;

const call = async (name, args) => {
    const { status, answer } = await serve.call(name, args);
    assert.equal(status, 200, `${name}: ${JSON.stringify(answer)}`);
    return answer;
};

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

// The progress the page recorded for each play it started, as the core was told.
function recordedPlays(page) {
    const plays = [];
    page.on('request', (request) => {
        if (request.url().endsWith('/ipc/watch_record')) plays.push(JSON.parse(request.postData()).update);
    });
    return plays;
}

before(async () => {
    serve = await startServe();
    browser = await startBrowser();
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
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
        const cards = page.locator('.home .poster-row:has(h2:text-is("Continue watching")) .poster');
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
        assert.equal(await page.textContent('.home .empty p'), 'Nothing here yet. Add a playlist to get started.');
        await page.click('.home .empty button:text-is("Live TV")');
        await page.waitForURL((url) => url.pathname === '/live');
        await page.close();
    });

    it('offers to add a playlist when there is none', async () => {
        await setSettings({ homeRows: ALL_ROWS });
        await call('playlist_delete', { id: PLAYLIST });
        const page = await openPage(browser, serve.origin, '/');
        await page.waitForSelector('.home .empty');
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
