// The Guide screen's channel column in headless Chromium against the real core: logos
// through the picture cache, opening on a channel beyond the first page of rows, and counts
// that answer out of order. A playlist of 320 channels, a guide for a few of them.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { loadPlaylist, xmltv } from './guide-fixtures.mjs';
import { openPage, startBrowser, startServe, until } from './harness.mjs';

const HOUR = 3_600_000;
const CHANNELS = 320;
// A transparent 1×1 PNG: logos are answered here, so no test reaches an outside address.
const PIXEL = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
    'base64'
);

let serve;
let browser;
let folder;
let playlistId;

const name = (index) => `Channel ${String(index).padStart(3, '0')}`;

before(async () => {
    folder = mkdtempSync(join(tmpdir(), 'vexa-guide-channels-'));
    const hour = Math.floor(Date.now() / HOUR) * HOUR;
    const listed = [0, 1, 2, 200];
    const guide = join(folder, 'guide.xml');
    writeFileSync(
        guide,
        xmltv(listed.map((index) => ({ id: `c${index}.tv`, programmes: [[hour - HOUR, hour + 2 * HOUR, `Show ${index}`]] })))
    );
    // The first three channels have logos.
    const lines = ['#EXTM3U'];
    for (let index = 0; index < CHANNELS; index++) {
        const logo = index < 3 ? ` tvg-logo="http://127.0.0.1:9/logo/${index}.png"` : '';
        lines.push(`#EXTINF:-1 tvg-id="c${index}.tv"${logo} group-title="All",${name(index)}`, `http://127.0.0.1:9/live/${index}.ts`);
    }
    serve = await startServe();
    browser = await startBrowser();
    // The picture cache's answers: the second logo is missing.
    await browser.context.route('**/devodor/**', (route) =>
        route.request().url().includes(encodeURIComponent('/logo/1.png'))
            ? route.fulfill({ status: 404, body: '' })
            : route.fulfill({ status: 200, contentType: 'image/png', body: PIXEL })
    );
    playlistId = await loadPlaylist(serve, folder, 'many', lines);
    await serve.call('epg_source_add', { playlistId, name: 'Few', url: guide });
    const sources = (await serve.call('epg_sources', { playlistId })).answer;
    await serve.call('epg_source_select', { playlistId, id: sources.find((entry) => entry.url === guide).id });
    await serve.call('epg_import', { playlistId });
    await until('the guide import', async () => (await serve.call('epg_coverage', { playlistId })).answer.withGuide === 4, 120_000);
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
});

const rowIndices = (page) =>
    page.$$eval('.guide .row', (rows) => rows.map((row) => Number(row.getAttribute('data-index'))));

describe('guide channels', () => {
    it('draws channel logos through the picture cache, and the letters of a logo that fails', async () => {
        const page = await openPage(browser, serve.origin, '/guide');
        const first = await until('the first logo drawn', () =>
            page.evaluate(() => {
                const img = document.querySelector('.guide .row[data-index="0"] .channel img');
                return img?.complete && img.naturalWidth > 0 ? { src: img.getAttribute('src'), width: img.naturalWidth } : null;
            })
        );
        assert.match(first.src, /\/devodor\/t\?w=\d+&u=http%3A%2F%2F127\.0\.0\.1%3A9%2Flogo%2F0\.png$/);
        await page.waitForSelector('.guide .row[data-index="1"] .channel .initials');
        assert.equal(await page.$('.guide .row[data-index="1"] .channel img'), null);
        // The hero's preview shows the selected channel's logo the same way.
        const preview = await page.$eval('.guide .hero .preview img', (img) => img.getAttribute('src'));
        assert.ok(preview.includes('/devodor/t?w='), preview);
        // Nor does a logo that fails leave a gap in the hero: its letters stand beside the name.
        await page.click('.guide .row[data-index="1"] .block:not(.placeholder)');
        await until('the hero of the second channel', async () =>
            (await page.$eval('.guide .hero .details', (e) => e.textContent)).includes('Show 1')
        );
        await page.waitForSelector('.guide .hero .details .channel-name .logo .initials');
        await page.close();
    });

    it('opens on a channel far down the group, selected in the grid and shown in the hero', async () => {
        const [far] = (await serve.call('channels_query', { query: { playlistId, offset: 200, limit: 1 } })).answer;
        assert.equal(far.name, name(200));
        const page = await openPage(browser, serve.origin, `/guide?channel=${far.id}`);
        await page.waitForSelector('.guide .row[data-index="200"] .channel.selected');
        assert.ok((await page.$eval('.guide .row[data-index="200"] .channel', (e) => e.textContent)).includes(far.name));
        await until('the hero shows its programme', async () =>
            (await page.$eval('.guide .hero .details', (e) => e.textContent)).includes('Show 200')
        );
        await page.close();
    });

    it('keeps the count of the group chosen last when an older count answers after it', async () => {
        const favourites = (await serve.call('channels_query', { query: { playlistId, limit: 2 } })).answer;
        for (const channel of favourites) await serve.call('channel_set_favorite', { id: channel.id, favorite: true });
        const page = await openPage(browser, serve.origin, '/guide?group=__fav');
        await page.waitForSelector('.guide .row[data-index="1"] .channel');
        // The count of All is held until the count of Favourites, asked after it, has answered.
        let favouritesCounted;
        const counted = new Promise((resolve) => (favouritesCounted = resolve));
        let allAnswered;
        const answered = new Promise((resolve) => (allAnswered = resolve));
        const isAll = (request) =>
            request.url().endsWith('/ipc/channels_count_q') && !JSON.parse(request.postData()).query.favoritesOnly;
        let held = 0;
        // Only the held count: one the page's start sent before may still finish after this.
        page.on('requestfinished', (request) => held > 0 && isAll(request) && allAnswered());
        await page.route('**/ipc/channels_count_q', async (route) => {
            if (!isAll(route.request())) {
                const response = await route.fetch();
                await route.fulfill({ response });
                favouritesCounted();
            } else {
                held += 1;
                await counted;
                await route.continue();
            }
        });
        await page.click('.groups-pane .cat[data-key=""]');
        await until('the count of All asked', async () => held === 1);
        await page.click('.groups-pane .cat[data-key="__fav"]');
        await answered;
        // Two frames after the late answer: whatever it changed is drawn.
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        await page.waitForSelector('.guide .row[data-index="1"] .channel');
        // Two favourites: two rows, not the 320 of All.
        assert.equal((await rowIndices(page)).length, 2);
        assert.equal(await page.$eval('.groups-pane .cat.active', (e) => e.getAttribute('data-key')), '__fav');
        await page.close();
    });

    it('shows the channels of the playlist made active while it is open', async () => {
        const other = await loadPlaylist(serve, folder, 'other', [
            '#EXTM3U',
            '#EXTINF:-1 tvg-id="o.tv" group-title="News",Other One',
            'http://127.0.0.1:9/other/1.ts'
        ]);
        // All channels: the group chosen last, Favourites, holds nothing in the other playlist.
        const page = await openPage(browser, serve.origin, '/guide?group=');
        await page.evaluate((id) => window.__vexa_dev.app.setActive(id), playlistId);
        await page.waitForSelector('.guide .row[data-index="1"] .channel');
        await page.evaluate((id) => window.__vexa_dev.app.setActive(id), other);
        await until('the other playlist drawn', async () =>
            (await page.$$eval('.guide .row .channel', (cells) => cells.map((cell) => cell.textContent).join('|'))).includes(
                'Other One'
            )
        );
        assert.deepEqual(await rowIndices(page), [0]);
        await page.evaluate((id) => window.__vexa_dev.app.setActive(id), playlistId);
        await page.close();
    });
});
