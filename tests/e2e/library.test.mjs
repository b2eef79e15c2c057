// The Movies, Series and History screens and the Data and category settings in headless
// Chromium against the real core, on a small imported playlist with channels, films and a
// series, and history recorded through the core's own commands.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { loadPlaylist } from './guide-fixtures.mjs';
import { openPage, SAMPLE_M3U as M3U, startBrowser, startServe, until } from './harness.mjs';

let serve;
let browser;
let files;
let playlistId;

const call = (name, args) => serve.ok(name, args);

before(async () => {
    files = mkdtempSync(join(tmpdir(), 'vexa-m3u-'));
    serve = await startServe();
    browser = await startBrowser();
    playlistId = await loadPlaylist(serve, files, 'Library', M3U.trimEnd().split('\n'));
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    rmSync(files, { recursive: true, force: true });
});

const query = (extra = {}) => ({ playlistId, genre: null, search: null, offset: 0, limit: 50, ...extra });
const names = (page) => page.$$eval('.titles .poster .title', (titles) => titles.map((title) => title.textContent));

describe('library screens', () => {
    it('browses movies and series by genre, search and sort', async () => {
        const page = await openPage(browser, serve.origin, '/movies');
        await page.waitForSelector('.titles .poster');
        // The rail's genres and their counts come in after the first titles.
        const rail = () => page.$$eval('.titles .rail .cat', (cats) => cats.map((cat) => cat.textContent.trim().replace(/\s+/g, ' ')));
        const railWanted = JSON.stringify(['All movies', 'Favourites', 'History', 'Drama 2', 'Comedy 1']);
        await until('the genres', async () => JSON.stringify(await rail()) === railWanted);
        const all = JSON.stringify(['First Film (2021)', 'Second Film (2019)', 'Third Film (2020)']);
        await until('the films', async () => JSON.stringify(await names(page)) === all);

        await page.click('.titles .rail .cat:has-text("Drama")');
        await until('the genre', async () => (await names(page)).length === 2);
        await until('the count', async () => (await page.$eval('.titles .toolbar .count', (e) => e.textContent)) === '2');
        await page.fill('.titles .toolbar input[type=search]', 'third');
        await until('the search', async () => JSON.stringify(await names(page)) === '["Third Film (2020)"]');

        // The sort comes from the address and is remembered; the remembered genre no longer applies.
        await page.goto(`${serve.origin}/movies?sort=name`);
        await until('every film', async () => (await names(page)).length === 3);
        // Stored once the screen has its genres, which may come after the first titles.
        const memory = () => page.evaluate(() => localStorage.getItem('vexa.pref.movies'));
        const remembered = JSON.stringify({ genre: null, favOnly: false, histOnly: false, sort: 'name' });
        await until('the remembered sort', async () => (await memory()) === remembered).catch(async (error) => {
            throw new Error(`${error.message}; stored: ${await memory()}`);
        });

        // The keyboard crosses from the rail into the grid and opens a title.
        const focused = () => page.evaluate(() => document.querySelector('.focused')?.className ?? '');
        await page.click('.titles .rail .cat.active');
        // The first key after the pointer only shows where the focus is.
        await page.keyboard.press('ArrowRight');
        assert.match(await focused(), /\bcat\b/);
        await page.keyboard.press('ArrowRight');
        assert.match(await focused(), /\bposter\b/);
        await page.keyboard.press('Enter');
        await page.waitForURL((url) => /^\/movies\/\d+$/.test(url.pathname));
        await page.goBack();
        await page.waitForSelector('.titles .poster');

        // A favourite shows under Favourites only.
        const [second] = await call('vod_query', { query: query({ search: 'Second' }) });
        await call('vod_set_favorite', { id: second.id, favorite: true });
        await page.click('.titles .rail .cat:has-text("Favourites")');
        await until('the favourites', async () => JSON.stringify(await names(page)) === '["Second Film (2019)"]');

        await page.goto(`${serve.origin}/series`);
        // The card with its episode count; a wait that runs out says what the cards showed.
        const cards = () => page.$$eval('.titles .poster', (els) => els.map((el) => el.textContent.replace(/\s+/g, ' ').trim()));
        await until('the series with its episodes', async () => {
            const subs = await page.$$eval('.titles .poster .sub', (els) => els.map((el) => el.textContent.trim()));
            return JSON.stringify(await names(page)) === '["Harbour Lights"]' && JSON.stringify(subs) === '["2 episodes"]';
        }).catch(async (error) => {
            throw new Error(`${error.message}; the cards: ${JSON.stringify(await cards())}`);
        });
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('lists what was watched, and removing a series removes every row of it', async () => {
        const [movie] = await call('vod_query', { query: query({ search: 'First' }) });
        const [series] = await call('series_query', { query: query() });
        const [channel] = await call('channels_query', { query: { playlistId, search: 'Beta', limit: 5 } });
        const record = (update) => call('watch_record', { update });
        await record({ type: 'VOD', vodId: movie.id, progressMs: 30 * 60_000, durationMs: 120 * 60_000 });
        await record({ type: 'SERIES', seriesId: series.id, episodeId: 'e1', progressMs: 1, durationMs: 10 });
        await record({ type: 'SERIES', seriesId: series.id, episodeId: 'e2', progressMs: 1, durationMs: 10 });
        await record({ type: 'LIVE', channelId: channel.id });
        assert.equal((await call('watch_series_history', { seriesId: series.id })).length, 2);

        const page = await openPage(browser, serve.origin, '/history');
        await page.waitForSelector('.history .entry');
        const entries = await page.$$eval('.history .entry', (items) =>
            items.map((item) => ({
                name: (item.querySelector('.poster .title') ?? item.querySelector('.card .name'))?.textContent,
                line: (item.querySelector('.poster .sub') ?? item.querySelector('.card .now, .card .group, .card .line'))
                    ?.textContent?.trim(),
                progress: item.querySelector('.progress span')?.style.width ?? null
            }))
        );
        assert.deepEqual(entries.map((entry) => entry.name).sort(), ['Beta Sport', 'First Film (2021)', 'Harbour Lights']);
        assert.equal(entries.find((entry) => entry.name === 'First Film (2021)').progress, '25%');
        assert.match(entries.find((entry) => entry.name === 'Beta Sport').line ?? '', /Sport/);

        await page.locator('.history .entry', { hasText: 'Harbour Lights' }).locator('.remove').click();
        await until('the removal', async () => (await page.$$('.history .entry')).length === 2);
        assert.deepEqual(await call('watch_series_history', { seriesId: series.id }), []);

        // Clear all asks first.
        await page.click('.history .clearall');
        await page.click('[role=dialog] button.danger');
        await page.waitForSelector('.history .empty');
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('clears favourites once however fast it is confirmed', async () => {
        const channels = await call('channels_query', { query: { playlistId, limit: 5 } });
        for (const channel of channels.slice(0, 2)) await call('channel_set_favorite', { id: channel.id, favorite: true });
        const [movie] = await call('vod_query', { query: query({ search: 'Second' }) });
        await call('vod_set_favorite', { id: movie.id, favorite: true });
        const page = await openPage(browser, serve.origin, '/settings?section=data');
        await page.waitForSelector('.datarow');
        // One playlist: no scope switch, and favourites of channels and of films give the sum row.
        assert.equal(await page.$('.scope'), null);
        assert.equal(await page.$eval('.datarow[data-what=favorites] .count', (e) => e.textContent), '3');
        let clears = 0;
        page.on('request', (request) => request.url().endsWith('/ipc/data_clear') && clears++);
        await page.click('.datarow[data-what=fav_live] .clear');
        assert.match(await page.$eval('[role=dialog]', (e) => e.innerText), /This removes 2 items from all your playlists/);
        await page.$eval('[role=dialog] .confirm', (button) => {
            button.click();
            button.click();
        });
        await page.waitForSelector('.toast:has-text("Cleared 2 items")');
        assert.equal(clears, 1);
        assert.equal(await page.$eval('.datarow[data-what=fav_live] .count', (e) => e.textContent), '0');
        assert.equal(await page.$('.datarow[data-what=favorites]'), null);
        await page.close();
    });

    it('orders categories with the buttons and by dragging, and Escape ends a drag without storing', async () => {
        const page = await openPage(browser, serve.origin, '/settings?section=playlists');
        await page.waitForSelector('.catrow');
        const order = async () => (await call('prefs_get_all', { playlistId })).live_category_order ?? null;
        const rows = () => page.$$eval('.catrow .name', (items) => items.map((item) => item.textContent.trim()));
        assert.deepEqual(await rows(), ['News', 'Sport', 'Kids']);

        await page.locator('.catrow', { hasText: 'News' }).getByRole('button', { name: 'Move up' }).click();
        assert.equal(await order(), null);
        await page.locator('.catrow', { hasText: 'Kids' }).getByRole('button', { name: 'Move up' }).click();
        await until('the order', async () => JSON.stringify(await order()) === '["News","Kids","Sport"]');

        const drag = async (from, to, finish) => {
            const grips = await page.$$('.catrow .grip');
            const a = await grips[from].boundingBox();
            const b = await grips[to].boundingBox();
            await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
            await page.mouse.down();
            await page.mouse.move(a.x + a.width / 2, b.y + b.height / 2 - 2, { steps: 8 });
            await page.waitForTimeout(100);
            await finish();
        };
        await drag(2, 0, () => page.keyboard.press('Escape'));
        await page.mouse.up();
        assert.deepEqual(await order(), ['News', 'Kids', 'Sport']);
        await drag(2, 0, () => page.mouse.up());
        await until('the dragged order', async () => JSON.stringify(await order()) === '["Sport","News","Kids"]');
        assert.deepEqual(await rows(), ['Sport', 'News', 'Kids']);

        // Hiding one shows in the count and is stored.
        await page.getByRole('checkbox', { name: 'Kids' }).click();
        await until('the hidden category', async () =>
            JSON.stringify((await call('prefs_get_all', { playlistId })).hidden_live_categories) === '["Kids"]'
        );
        assert.equal(await page.$eval('.custom .visible', (e) => e.textContent), '2 of 3 visible');
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('searches channels, movies and series from two characters, and Enter takes the text to Live TV', async () => {
        const page = await openPage(browser, serve.origin, '/');
        // The searches the page asks the core for.
        const searches = [];
        page.on('request', (request) => {
            if (/\/ipc\/(channels|vod|series)_query$/.test(request.url())) {
                const search = request.postDataJSON().query.search;
                if (search) searches.push(search);
            }
        });
        const field = page.locator('.globalsearch input');
        await field.fill('a');
        // A task the page queues a second later runs after any pause the field takes before it
        // searches: a search for the one character would have been asked by then.
        await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 1000)));
        assert.equal(await page.$('.globalsearch .results'), null);
        await field.fill('a ');
        await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 1000)));
        await field.fill('ha');
        await page.waitForSelector('.globalsearch .results');
        // Asked after any search of the single character, so its requests were seen first.
        assert.deepEqual([...new Set(searches)], ['ha']);
        const groups = () =>
            page.$$eval('.globalsearch .results', (boxes) =>
                boxes.map((box) => [...box.querySelectorAll('h3, .result .name')].map((e) => e.textContent.trim()))
            );
        // "Alpha News" and "Harbour Lights"; no film has "ha" in its name.
        assert.deepEqual(await groups(), [['Live TV', 'Alpha News', 'Series', 'Harbour Lights']]);
        await field.fill('film');
        await until('the films', async () => JSON.stringify(await groups()).includes('Third Film'));
        assert.deepEqual((await groups())[0].slice(0, 1), ['Movies']);
        await field.fill('  beta  ');
        await field.press('Enter');
        await page.waitForURL((url) => url.pathname === '/live' && url.searchParams.get('search') === 'beta');
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('comes back to the same place in the grid in the same run', async () => {
        const lines = ['#EXTM3U'];
        for (let i = 0; i < 600; i++)
            lines.push(`#EXTINF:-1 group-title="G",Film ${String(i).padStart(3, '0')}`, `http://127.0.0.1:9/movie/u/p/${i}.mp4`);
        const many = await loadPlaylist(serve, files, 'Many', lines);
        await call('settings_set', { key: 'activePlaylistId', value: many });

        // The address starts the screen afresh (the first test left Favourites on) and saves that.
        const page = await openPage(browser, serve.origin, '/movies?sort=default');
        await page.waitForSelector('.titles .poster');
        const top = () =>
            page.evaluate(
                () =>
                    [...document.querySelectorAll('.titles .grid *')].find((e) => e.scrollHeight > e.clientHeight + 10)
                        ?.scrollTop ?? -1
            );
        const scroll = () =>
            page.evaluate(() => {
                const box = [...document.querySelectorAll('.titles .grid *')].find((e) => e.scrollHeight > e.clientHeight + 10);
                if (box && box.scrollTop < 3000) box.scrollTop = 4000;
            });
        const shownFirst = () => page.$eval('.titles .poster .title', (e) => e.textContent).catch(() => null);
        // A grid still filling in (its count, the playlist's preferences) may start again at its
        // top under load: the scroll is made again until it holds.
        await until('the scrolled grid', async () => {
            await scroll();
            return ![null, 'Film 000'].includes(await shownFirst());
        });
        const first = await page.$eval('.titles .poster .title', (e) => e.textContent);
        await page.click('.sidebar .item[href="/series"]');
        await page.waitForURL(/\/series$/);
        await page.click('.sidebar .item[href="/movies"]');
        await page.waitForURL(/\/movies$/);
        // The first title and the scroll offset are read together, so a grid caught between
        // two layouts is read again.
        await until('the same place', async () => {
            const shown = await page.$eval('.titles .poster .title', (e) => e.textContent).catch(() => '');
            return shown === first && (await top()) > 3000;
        }).catch(async (error) => {
            throw new Error(`${error.message}; first shown ${JSON.stringify(await shownFirst())} at ${await top()}`);
        });
        await page.close();
    });
});
