// Texts and lists that keep to their place, in headless Chromium against the real core on a
// small imported playlist with a guide of its own: poster grids that start where lines start,
// a short guide gap whose text stays in its cell, the settings list at a small window in every
// language, a settings intro's even Arabic lines, the download pill clear of a settings
// section's last line, and every scrolling screen's last controls clear of the mini player.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { loadPlaylist, xmltv } from './guide-fixtures.mjs';
import { openPage, SAMPLE_M3U, setLanguage, settled, startBrowser, startServe, until } from './harness.mjs';

const MINUTE = 60_000;
const LANGUAGES = ['en', 'ar', 'de', 'es', 'fr', 'it', 'pt', 'tr'];

let serve;
let browser;
let files;
let playlistId;

const call = (name, args) => serve.ok(name, args);

before(async () => {
    files = mkdtempSync(join(tmpdir(), 'vexa-fit-'));
    serve = await startServe();
    browser = await startBrowser();
    // Alpha News carries a guide; the other entries are the sample's films and series.
    const lines = SAMPLE_M3U.trimEnd()
        .split('\n')
        .map((line) => line.replace('#EXTINF:-1 group-title="News"', '#EXTINF:-1 tvg-id="alpha.fit" group-title="News"'));
    playlistId = await loadPlaylist(serve, files, 'Fit', lines);
    await call('settings_set', { key: 'activePlaylistId', value: playlistId });
    // Programmes of 40 minutes around now, apart by gaps of one and two minutes: each gap is
    // narrower than the space between blocks or than a block's inner space.
    const programmes = [];
    let start = Math.floor(Date.now() / (30 * MINUTE)) * 30 * MINUTE - 60 * MINUTE;
    for (let i = 0; i < 8; i++) {
        programmes.push([start, start + 40 * MINUTE, `Programme number ${i + 1}`]);
        start += 40 * MINUTE + (i % 2 === 0 ? 1 : 2) * MINUTE;
    }
    const guidePath = join(files, 'guide.xml');
    writeFileSync(guidePath, xmltv([{ id: 'alpha.fit', programmes }]));
    await call('epg_source_add', { playlistId, name: 'Fit', url: guidePath });
    const [source] = await call('epg_sources', { playlistId });
    await call('epg_source_select', { playlistId, id: source.id });
    await call('epg_import', { playlistId });
    await until('the guide', async () => (await call('epg_coverage', { playlistId })).withGuide === 1, 120_000);
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    rmSync(files, { recursive: true, force: true });
});

describe('fit', () => {
    it('starts the Movies and Series grids where lines start, at the right in Arabic', async () => {
        const page = await openPage(browser, serve.origin, '/movies');
        try {
            for (const route of ['/movies', '/series']) {
                for (const language of ['en', 'ar']) {
                    await setLanguage(page, language);
                    await page.goto(serve.origin + route);
                    await page.waitForFunction((id) => document.documentElement.lang === id, language);
                    await page.waitForSelector('.track .cell .poster');
                    const { track, first } = await page.evaluate(() => {
                        const box = (element) => element.getBoundingClientRect().toJSON();
                        return { track: box(document.querySelector('.track')), first: box(document.querySelector('.track .cell')) };
                    });
                    // The grid's padding lies between the track's start edge and the first cell.
                    const fromStart = language === 'ar' ? track.right - first.right : first.left - track.left;
                    const what = `${route} ${language}: ${JSON.stringify({ track, first })}`;
                    assert.ok(fromStart >= 0 && fromStart < 40, what);
                }
            }
        } finally {
            await setLanguage(page, 'en');
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('keeps a short gap\'s "No information" inside its own cell', async () => {
        const page = await openPage(browser, serve.origin, '/guide');
        await page.waitForSelector('.block:not(.placeholder)');
        // The row of the channel with a guide, its blocks in time order.
        const blocks = await page.$$eval('.blocks', (rows) => {
            const row = rows.find((candidate) => candidate.querySelector('.block:not(.placeholder)'));
            return [...row.querySelectorAll('.block')]
                .map((element) => ({
                    placeholder: element.classList.contains('placeholder'),
                    start: Number(element.dataset.start),
                    left: element.getBoundingClientRect().left,
                    right: element.getBoundingClientRect().right
                }))
                .sort((a, b) => a.start - b.start);
        });
        assert.ok(blocks.filter((block) => block.placeholder).length >= 2, `gaps drawn: ${JSON.stringify(blocks)}`);
        for (const [index, block] of blocks.entries()) {
            const next = blocks[index + 1];
            if (next) assert.ok(block.right <= next.left + 0.5, `over the next block: ${JSON.stringify([block, next])}`);
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('fits the settings heading and the search placeholder into the narrowest list in every language', async () => {
        const page = await openPage(browser, serve.origin, '/settings');
        await page.setViewportSize({ width: 1024, height: 700 });
        try {
            for (const language of LANGUAGES) {
                await setLanguage(page, language);
                await page.evaluate(() => document.fonts.ready);
                const measured = await page.evaluate(() => {
                    const nav = document.querySelector('aside.nav');
                    const heading = nav.querySelector('h1');
                    const input = nav.querySelector('input[type="search"]');
                    const range = document.createRange();
                    range.selectNodeContents(heading);
                    const style = getComputedStyle(input);
                    const context = document.createElement('canvas').getContext('2d');
                    context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
                    return {
                        nav: nav.getBoundingClientRect().toJSON(),
                        padding: parseFloat(getComputedStyle(nav).paddingRight),
                        text: range.getBoundingClientRect().toJSON(),
                        placeholder: context.measureText(input.placeholder).width,
                        field: input.clientWidth
                    };
                });
                const what = `${language}: ${JSON.stringify(measured)}`;
                // The heading's text keeps the list's inner space from its edge, on both sides.
                assert.ok(measured.text.right <= measured.nav.right - measured.padding + 0.5, what);
                assert.ok(measured.text.left >= measured.nav.left + measured.padding - 0.5, what);
                assert.ok(measured.placeholder <= measured.field, what);
            }
        } finally {
            await setLanguage(page, 'en');
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it("wraps a settings section's Arabic intro into even lines, spaced for the marks above and below", async () => {
        const page = await openPage(browser, serve.origin, '/settings?section=sync');
        await page.setViewportSize({ width: 800, height: 600 });
        try {
            await setLanguage(page, 'ar');
            const measured = await page.evaluate(() => {
                const intro = document.querySelector('.settings .intro');
                const range = document.createRange();
                range.selectNodeContents(intro);
                // One line may come as several boxes (runs of each direction): joined by their top.
                const lines = new Map();
                for (const box of range.getClientRects()) {
                    const top = Math.round(box.top);
                    const line = lines.get(top) ?? { left: box.left, right: box.right };
                    lines.set(top, { left: Math.min(line.left, box.left), right: Math.max(line.right, box.right) });
                }
                const style = getComputedStyle(intro);
                return {
                    widths: [...lines.values()].map((line) => Math.round(line.right - line.left)),
                    lineHeight: parseFloat(style.lineHeight),
                    fontSize: parseFloat(style.fontSize)
                };
            });
            const what = JSON.stringify(measured);
            assert.ok(measured.widths.length >= 2, `the intro fits one line at this width: ${what}`);
            assert.ok(Math.min(...measured.widths) >= 0.6 * Math.max(...measured.widths), what);
            assert.ok(measured.lineHeight >= 1.6 * measured.fontSize, what);
        } finally {
            await setLanguage(page, 'en');
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('lets the last line of a settings section scroll clear of the download pill, in both directions', async () => {
        const page = await openPage(browser, serve.origin, '/settings?section=player');
        await page.setViewportSize({ width: 1024, height: 700 });
        await page.evaluate(() => (window.__vexa_page.downloads.pill = true));
        await page.waitForSelector('.download-pill');
        try {
            for (const language of ['en', 'ar']) {
                await setLanguage(page, language);
                await page.evaluate(() => {
                    const content = document.querySelector('.settings .content');
                    content.scrollTop = content.scrollHeight;
                });
                const boxes = await page.evaluate(() => {
                    const rows = [...document.querySelectorAll('.settings .content label')];
                    return {
                        last: rows.at(-1).getBoundingClientRect().toJSON(),
                        pill: document.querySelector('.download-pill').getBoundingClientRect().toJSON()
                    };
                });
                assert.ok(boxes.last.bottom <= boxes.pill.top, `${language}: ${JSON.stringify(boxes)}`);
            }
        } finally {
            await setLanguage(page, 'en');
            await page.evaluate(() => (window.__vexa_page.downloads.pill = false));
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('lets the last controls of every scrolling screen come clear of the mini player', async () => {
        const [series] = await call('series_query', {
            query: { playlistId, genre: null, search: 'Harbour Lights', offset: 0, limit: 1 }
        });
        const screens = [
            { path: '/settings?section=appearance', ready: '.settings .content input[type=checkbox]' },
            { path: '/settings?section=player', ready: '.settings .content input[type=checkbox]' },
            { path: `/series/${series.id}`, ready: '.episode' },
            { path: '/playlists', ready: '.card' }
        ];
        for (const language of ['en', 'ar']) {
            for (const { path, ready } of screens) {
                const page = await openPage(browser, serve.origin, path);
                await page.setViewportSize({ width: 1024, height: 700 });
                await setLanguage(page, language);
                await page.waitForSelector(ready);
                // The mini player as it stands once a playback was sent to the corner; what
                // plays in it is no part of its place.
                await page.evaluate(() => (window.__vexa_page.player.view = 'mini'));
                await page.waitForSelector('.player-overlay.view-mini');
                await settled(page);
                // Each scrolling area at its end: no control in it lies under the mini player.
                const covered = await page.evaluate(() => {
                    const mini = document.querySelector('.player-overlay').getBoundingClientRect();
                    const under = [];
                    for (const area of document.querySelectorAll('main.content *')) {
                        const style = getComputedStyle(area);
                        if (!/auto|scroll/.test(style.overflowY)) continue;
                        area.scrollTop = area.scrollHeight;
                        const bottom = area.getBoundingClientRect().bottom;
                        for (const control of area.querySelectorAll('button, input, select, a[href], [data-focusable]')) {
                            const box = control.getBoundingClientRect();
                            const shown = box.width > 0 && box.height > 0 && box.top < bottom;
                            const crosses =
                                box.left < mini.right && box.right > mini.left && box.top < mini.bottom && box.bottom > mini.top;
                            if (shown && crosses) under.push((control.textContent || control.tagName).trim().slice(0, 40));
                        }
                    }
                    return under;
                });
                assert.deepEqual(covered, [], `${language} ${path}`);
                await page.evaluate(() => window.__vexa_page.player.stop());
                assert.deepEqual(page.errors, []);
                await page.close();
            }
        }
        const page = await openPage(browser, serve.origin, '/');
        await setLanguage(page, 'en');
        await page.close();
    });
});
