// The Movies and Series poster grids in headless Chromium against the real core, on an imported
// playlist of many films and series: at window sizes from the smallest to a large one and in
// every language, each card's title and the line under it lie whole inside the card's cell and
// clear of the posters of the row below, whatever width the cells stretch to; and each title
// reads in its own script's direction, its start in view, whichever way the page reads.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { loadPlaylist } from './guide-fixtures.mjs';
import { openPage, setLanguage, settled, startBrowser, startServe } from './harness.mjs';

const OTHER_LANGUAGES = ['de', 'es', 'fr', 'it', 'pt', 'tr'];

// Window sizes and the languages looked at in each: English and Arabic (whose font takes
// taller lines) at the usual window sizes and at widths a column apart, where the cells stretch
// least and most; every language at 1024×700.
const CASES = [
    { width: 800, height: 600, languages: ['en', 'ar'] },
    { width: 1024, height: 700, languages: ['en', 'ar', ...OTHER_LANGUAGES] },
    { width: 1280, height: 800, languages: ['en', 'ar'] },
    { width: 1366, height: 768, languages: ['en', 'ar'] },
    { width: 1920, height: 1080, languages: ['en', 'ar'] },
    ...Array.from({ length: 14 }, (_, i) => ({ width: 840 + i * 80, height: 760, languages: ['en', 'ar'] }))
];

let serve;
let browser;
let files;

// Enough titles for several full rows at the widest window. Titles with descenders, in Latin
// and Arabic letters, some Latin ones led by a number and most too long for their cell; films
// with a year, series with one episode each (a line under the title).
function playlistLines() {
    const lines = ['#EXTM3U'];
    for (let n = 1; n <= 60; n++) {
        const name = [`رحلة الجبل ${n}`, `Quietly Gypsy Journey ${n}`, `${n} Days of a Gypsy Journey`][n % 3];
        // A group led by a number, as providers name them ("2018 MOVIES"), for the category rail.
        const group = n % 2 ? 'Drama' : '2018 Movies';
        lines.push(`#EXTINF:-1 group-title="${group}",${name} (${1980 + n})`, `http://127.0.0.1:9/movie/u/p/${1000 + n}.mp4`);
    }
    for (let n = 1; n <= 50; n++) {
        const name = [`حكايات يومية ${n}`, `Jolly Pygmy Quays ${n}`, `${n} Jolly Pygmy Quays`][n % 3];
        lines.push(`#EXTINF:-1 group-title="Shows",${name} S01 E01`, `http://127.0.0.1:9/series/u/p/${2000 + n}.mp4`);
    }
    return lines;
}

before(async () => {
    files = mkdtempSync(join(tmpdir(), 'vexa-rows-'));
    serve = await startServe();
    browser = await startBrowser();
    const playlistId = await loadPlaylist(serve, files, 'Rows', playlistLines());
    await serve.ok('settings_set', { key: 'activePlaylistId', value: playlistId });
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    rmSync(files, { recursive: true, force: true });
});

// Every drawn cell with the boxes of its card, its poster and its text lines, each line with
// the box of its text (the glyphs' full height, descenders included).
const measure = (page) =>
    page.evaluate(() => {
        const box = (element) => element.getBoundingClientRect().toJSON();
        return [...document.querySelectorAll('.titles .track .cell')].map((cell) => ({
            cell: box(cell),
            card: box(cell.querySelector('.poster-card')),
            art: box(cell.querySelector('.art')),
            lines: [...cell.querySelectorAll('.poster .title, .poster .sub')].map((line) => {
                const range = document.createRange();
                range.selectNodeContents(line);
                return { text: line.textContent, box: box(line), glyphs: range.getBoundingClientRect().toJSON() };
            })
        }));
    });

describe('poster rows', () => {
    it('keeps every title whole in its cell and clear of the next row, at every size and language', async () => {
        const page = await openPage(browser, serve.origin, '/movies');
        try {
            for (const route of ['/movies', '/series']) {
                await page.goto(serve.origin + route);
                await page.waitForSelector('.titles .track .cell .poster');
                for (const { width, height, languages } of CASES) {
                    await page.setViewportSize({ width, height });
                    for (const language of languages) {
                        await setLanguage(page, language);
                        await settled(page);
                        const cells = await measure(page);
                        const where = `${route} ${width}×${height} ${language}`;
                        const lines = cells.flatMap((cell) => cell.lines.map((line) => ({ ...line, cell })));
                        assert.ok(lines.length > 0, `${where}: no title drawn`);
                        let below = 0;
                        for (const line of lines) {
                            const what = `${where}: "${line.text}" ${JSON.stringify({ line, cell: line.cell.cell })}`;
                            // Its glyphs are not cut by the line's own box, and the line and the
                            // card end inside the cell.
                            assert.ok(line.glyphs.top >= line.box.top - 0.5 && line.glyphs.bottom <= line.box.bottom + 0.5, what);
                            assert.ok(line.box.bottom <= line.cell.cell.bottom + 0.5, what);
                            assert.ok(line.cell.card.bottom <= line.cell.cell.bottom + 0.5, what);
                            // No poster of a later row reaches up into the line.
                            for (const other of cells) {
                                const across = other.art.left < line.box.right && other.art.right > line.box.left;
                                if (other === line.cell || !across || other.cell.top <= line.cell.cell.top) continue;
                                below++;
                                assert.ok(line.box.bottom <= other.art.top, `${what} over ${JSON.stringify(other.art)}`);
                            }
                        }
                        // The grid held more than one row, so the rows were compared.
                        assert.ok(below > 0, `${where}: a single row drawn`);
                    }
                }
            }
        } finally {
            await setLanguage(page, 'en');
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it("starts each title where its own script starts, in view, whichever way the page reads", async () => {
        const page = await openPage(browser, serve.origin, '/movies');
        await page.setViewportSize({ width: 1280, height: 800 });
        try {
            for (const route of ['/movies', '/series']) {
                await page.goto(serve.origin + route);
                await page.waitForSelector('.titles .track .cell .poster');
                for (const language of ['en', 'ar']) {
                    await setLanguage(page, language);
                    await settled(page);
                    // Each title's box, its text's and its first letter's (the one it starts with), and the
                    // same of each category name in the rail.
                    const titles = await page.$$eval('.titles .track .cell .poster .title, .cat .name', (lines) =>
                        lines.map((line) => {
                            const text = document.createTreeWalker(line, NodeFilter.SHOW_TEXT).nextNode();
                            const range = document.createRange();
                            range.selectNodeContents(text);
                            const glyphs = range.getBoundingClientRect().toJSON();
                            range.setEnd(text, 1);
                            return { text: text.data, box: line.getBoundingClientRect().toJSON(), glyphs, first: range.getBoundingClientRect().toJSON() };
                        })
                    );
                    assert.ok(titles.length > 0, `${route} ${language}: no title drawn`);
                    for (const title of titles) {
                        const what = `${route} ${language}: "${title.text}" ${JSON.stringify(title)}`;
                        // Its first strong letter gives the title's direction.
                        const rightToLeft = /^[^\p{L}]*[\u0600-\u06FF]/u.test(title.text);
                        assert.ok(title.first.left >= title.box.left - 0.5 && title.first.right <= title.box.right + 0.5, what);
                        if (rightToLeft) assert.ok(title.first.right >= title.glyphs.right - 0.5, what);
                        else assert.ok(title.first.left <= title.glyphs.left + 0.5, what);
                    }
                }
            }
        } finally {
            await setLanguage(page, 'en');
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});
