// An Xtream-codes account's films and series in headless Chromium against the real core: the
// fake panel (vexa_fake_xtream) answers one provider's recorded lists and the playlist tests'
// film and series details, whose lengths it writes as clocks ("02:16:00"). The pages, and a
// film downloaded from a loopback file, write those lengths as every running time.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { startFakeMeta } from './fake-meta.mjs';
import { startFakeProgram } from './fake-program.mjs';
import { openPage, setLanguage, shootSizes, startBrowser, startServe, until } from './harness.mjs';


let panel;
let meta;
let serve;
let browser;
let files;
let movieId;
let seriesId;

const call = (name, args) => serve.ok(name, args);
const texts = (page, selector) =>
    page.$$eval(selector, (elements) => elements.map((element) => element.textContent.replace(/\s+/g, ' ').trim()));
// Intl writes some units with no-break spaces: compared as plain ones.
const plain = (text) => text.replace(/[\s\u202f\u2068\u2069]+/g, ' ').trim();
const CLOCK = /\d{1,2}:\d{2}:\d{2}/;

// The running times of the details fixtures (02:16:00 for the film, 00:43:00 and 00:42:00 for
// the first season's episodes, 42 minutes for the series' episode run time), as each
// language writes them.
const RUNTIMES = {
    en: { film: '2 hr 16 min', episodes: ['43 min', '42 min'], series: '42 min' },
    fr: { film: '2 h 16 min', episodes: ['43 min', '42 min'], series: '42 min' },
    ar: { film: '2 س و16 د', episodes: ['43 د', '42 د'], series: '42 د' }
};

before(async () => {
    // Files the download fetches: a small one at every address.
    files = createServer((_request, response) => {
        response.writeHead(200, { 'Content-Type': 'video/mp4', 'Content-Length': 1_500_000 }).end(Buffer.alloc(1_500_000, 1));
    });
    await new Promise((resolve) => files.listen(0, '127.0.0.1', resolve));
    panel = await startFakeProgram('vexa_fake_xtream', 'VEXA_FAKE_XTREAM');
    meta = await startFakeMeta();
    serve = await startServe();
    await meta.applyTo(serve);
    browser = await startBrowser();
    // The picture cache is answered here: nothing the lists name is fetched.
    await browser.context.route('**/devodor/**', (route) => route.fulfill({ status: 404, body: '' }));
    const { origin, username, password } = panel.ready;
    const playlistId = await call('playlist_add', {
        playlist: { name: 'Panel', type: 'XTREAM', url: null, xtreamServer: origin, xtreamUsername: username, xtreamPassword: password, epgUrl: null }
    });
    assert.equal(await call('sync_start', { playlistId }), true);
    await until('the panel load', async () => (await call('sync_state')).status === 'done', 170_000);
    await call('settings_set', { key: 'activePlaylistId', value: playlistId });
    const query = { playlistId, genre: null, favoritesOnly: false, watchedOnly: false, search: null, sort: 'default', offset: 0, limit: 5, hiddenGenres: [] };
    [{ id: movieId }] = await call('vod_query', { query });
    [{ id: seriesId }] = await call('series_query', { query: { ...query, search: 'Criminal Minds' } });
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    await meta?.stop();
    await panel?.stop();
    if (files) await new Promise((resolve) => files.close(resolve));
});

describe("an Xtream account's titles", () => {
    it("writes a film's and its episodes' running times as every running time, in the page's language", async () => {
        const page = await openPage(browser, serve.origin, '/');
        await page.waitForFunction(() => window.__vexa_dev.app.ready);
        const problems = [];
        try {
            for (const [language, expected] of Object.entries(RUNTIMES)) {
                await setLanguage(page, language);
                await page.goto(`${serve.origin}/movies/${movieId}`);
                // The facts stand before the panel's details come, which add the length.
                const facts = async () => (await texts(page, '.details .facts')).map(plain)[0] ?? '';
                await until(`the film's length in ${language}`, async () => {
                    const shown = await facts();
                    return shown.includes(expected.film) || CLOCK.test(shown);
                }).catch(() => {});
                const film = await facts();
                if (!film.includes(expected.film) || CLOCK.test(film)) problems.push(`${language} film: "${film}"`);
                await shootSizes(page, `film-${language}`);

                await page.goto(`${serve.origin}/series/${seriesId}`);
                await until(`the episodes in ${language}`, async () => (await texts(page, '.episodes .line')).length >= 2);
                const [series] = (await texts(page, '.details .facts')).map(plain);
                if (!series.includes(expected.series)) problems.push(`${language} series: "${series}"`);
                const lines = (await texts(page, '.episodes .line')).map(plain);
                expected.episodes.forEach((runtime, at) => {
                    if (!lines[at]?.includes(runtime) || CLOCK.test(lines[at])) problems.push(`${language} episode ${at + 1}: "${lines[at]}"`);
                });
                await shootSizes(page, `series-${language}`);
            }
        } finally {
            await setLanguage(page, 'en');
        }
        assert.deepEqual(problems, []);
        await page.close();
    });

    it("keeps a downloaded film's running time and year, and writes the time in the language the downloads are shown in", async () => {
        const page = await openPage(browser, serve.origin, `/movies/${movieId}`);
        // The panel files the film under its category "2018", and its details give 1999: the
        // page names one year, the one its download row names.
        await until("the film's details", async () => (await texts(page, '.details .facts')).some((text) => plain(text).includes('2 hr 16 min')));
        const [facts] = (await texts(page, '.details .facts')).map(plain);
        const years = facts.match(/\b(19|20)\d\d\b/g) ?? [];
        assert.equal(years.length, 1, `the facts "${facts}"`);
        const added = [];
        page.on('request', (request) => {
            if (/\/ipc\/download_add$/.test(request.url())) added.push(JSON.parse(request.postData()).download);
        });
        await page.click('.details button.download');
        await until('the download asked for', () => added.length === 1);
        assert.equal(added[0].meta.runtime, 136, 'the film keeps its length in minutes');
        // The panel serves no files: the same download, of a loopback file, is the one finished
        // (an item's second download would be its first one again).
        for (const row of await call('downloads_list')) await call('download_delete', { id: row.id, deleteFile: true });
        const id = await call('download_add', {
            download: { ...added[0], url: `http://127.0.0.1:${files.address().port}/film.mkv` }
        });
        await until('the film downloaded', async () => (await call('downloads_list')).find((row) => row.id === id)?.state === 'COMPLETED');
        try {
            for (const [language, expected] of Object.entries(RUNTIMES)) {
                await setLanguage(page, language);
                await page.goto(`${serve.origin}/recordings?tab=downloads`);
                await page.waitForSelector(`.download[data-id="${id}"] .details`);
                const [line] = (await texts(page, `.download[data-id="${id}"] .details`)).map(plain);
                assert.ok(line.includes(expected.film) && !CLOCK.test(line), `${language}: "${line}"`);
                const [label] = await texts(page, `.download[data-id="${id}"] .label`);
                assert.ok(label.includes(`(${years[0]})`), `${language}: the row "${label}" beside the facts "${facts}"`);
                await shootSizes(page, `downloads-${language}`);
            }
        } finally {
            await setLanguage(page, 'en');
        }
        await page.close();
    });

});

