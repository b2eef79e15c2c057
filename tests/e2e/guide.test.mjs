// The Guide screen in headless Chromium against the real core: a real XMLTV guide of 273
// channels, its times moved to today, imported for a playlist of those channels, some of
// them with catch-up.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openPage, startBrowser, startServe, until } from './harness.mjs';
import { clearOfSlotEdge, shiftedGuide } from './guide-fixtures.mjs';

let serve;
let browser;
let folder;

before(async () => {
    folder = mkdtempSync(join(tmpdir(), 'vexa-guide-e2e-'));
    const guide = shiftedGuide();
    const ids = [...guide.matchAll(/<channel id="([^"]+)"/g)].map((match) => match[1]);
    const guidePath = join(folder, 'guide.xml');
    writeFileSync(guidePath, guide);
    // Every channel of the guide; the first ten keep a week of catch-up.
    const lines = ['#EXTM3U'];
    ids.forEach((id, index) => {
        const catchup = index < 10 ? ' catchup="default" catchup-days="7"' : '';
        lines.push(`#EXTINF:-1 tvg-id="${id}"${catchup} group-title="UK",${id}`, `http://127.0.0.1:9/live/${index}.ts`);
    });
    const playlistPath = join(folder, 'list.m3u');
    writeFileSync(playlistPath, lines.join('\n') + '\n');

    serve = await startServe();
    browser = await startBrowser();
    const path = (await serve.call('playlist_import_file', { path: playlistPath })).answer;
    const added = await serve.call('playlist_add', { playlist: { name: 'uk', type: 'M3U', url: path } });
    assert.equal(added.status, 200, JSON.stringify(added.answer));
    const playlistId = added.answer;
    assert.equal((await serve.call('sync_start', { playlistId })).answer, true);
    await until('the playlist import', async () => (await serve.call('sync_state')).answer.status === 'done', 120_000);
    const source = await serve.call('epg_source_add', { playlistId, name: 'UK', url: guidePath });
    assert.equal(source.status, 200, JSON.stringify(source.answer));
    const sources = (await serve.call('epg_sources', { playlistId })).answer;
    const mine = sources.find((entry) => entry.url === guidePath);
    await serve.call('epg_source_select', { playlistId, id: mine.id });
    await serve.call('epg_import', { playlistId });
    await until(
        'the guide import',
        async () => (await serve.call('epg_coverage', { playlistId })).answer.withGuide > 100,
        120_000
    );
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
});

const rowIndices = (page) =>
    page.$$eval('.guide .row', (rows) => rows.map((row) => Number(row.getAttribute('data-index'))));
const firstTick = (page) => page.$eval('.guide .tick', (tick) => tick.textContent.trim());

describe('guide', () => {
    it('pages channels in as the grid scrolls and draws only the rows in view', async () => {
        const page = await openPage(browser, serve.origin, '/guide');
        await page.waitForSelector('.guide .block:not(.placeholder)');
        const top = await rowIndices(page);
        assert.ok(top.length > 0 && top.length < 40, `${top.length} rows drawn`);
        await page.$eval('.guide .rows', (rows) => (rows.scrollTop = 200 * 52));
        await until('rows of the second page', async () => {
            const names = await page.$$eval('.guide .row .channel .name', (els) => els.map((el) => el.textContent));
            return (await rowIndices(page)).some((index) => index >= 200) && names.length > 0;
        });
        await page.close();
    });

    it('moves in time by buttons, keys and the wheel, and Now comes back', async () => {
        await clearOfSlotEdge();
        const page = await openPage(browser, serve.origin, '/guide');
        await page.waitForSelector('.guide .block:not(.placeholder)');
        const start = await firstTick(page);
        assert.equal(await page.$('.guide .toolbar .now'), null);
        await page.click('.guide .toolbar .later');
        await until('a later window', async () => (await firstTick(page)) !== start);
        assert.ok(await page.$('.guide .toolbar .now'));
        await page.click('.guide .toolbar .now');
        await until('the window at now', async () => (await firstTick(page)) === start);

        // Not while typing: the categories' search field keeps PageDown to itself.
        await page.focus('.groups-pane input');
        await page.keyboard.press('PageDown');
        assert.equal(await firstTick(page), start);
        await page.click('.guide .row[data-index="1"] .block');
        // A key another handler took first (the full player zapping over the guide) stays its
        // own: of the two presses only the second pages.
        await page.evaluate(() =>
            window.addEventListener('keydown', (event) => event.key === 'PageDown' && event.preventDefault(), {
                capture: true,
                once: true
            })
        );
        await page.keyboard.press('PageDown');
        await page.keyboard.press('PageDown');
        await until('a page later', async () => (await firstTick(page)) !== start);
        await page.keyboard.press('PageUp');
        await until('back by a page', async () => (await firstTick(page)) === start);

        const box = await page.$eval('.guide .rows', (el) => {
            const r = el.getBoundingClientRect();
            return { x: r.x + r.width / 2, y: r.y + 20 };
        });
        await page.mouse.move(box.x, box.y);
        await page.mouse.wheel(80, 0);
        await until('the wheel moves half an hour', async () => (await firstTick(page)) !== start);
        await page.close();
    });

    it('opens the catch-up dialog of a past programme and plays it through the controller', async () => {
        const page = await openPage(browser, serve.origin, '/guide');
        await page.waitForSelector('.guide .block:not(.placeholder)');
        await page.click('.guide .toolbar .earlier');
        await page.click('.guide .toolbar .earlier');
        const past = await page.waitForSelector('.guide .row[data-index="0"] .block.past:not(.placeholder)');
        await past.click();
        await page.waitForSelector('.guide .hero .open-catchup');
        await page.click('.guide .hero .open-catchup');
        const entry = await page.waitForSelector('.catchup-dialog .entry');
        const title = await entry.$eval('.title', (el) => el.textContent);
        await page.click('.catchup-dialog .entry:last-child');
        const playing = await until('the catch-up item plays', () =>
            page.evaluate(() => {
                const { player } = window.__vexa_page;
                return player.now?.catchup && player.cu ? { title: player.now.catchup.title, cu: player.cu } : null;
            })
        );
        assert.ok(playing.title.length > 0, title);
        assert.ok(playing.cu.start < Date.now());
        assert.equal(await page.$('.catchup-dialog'), null);
        await page.close();
    });
});
