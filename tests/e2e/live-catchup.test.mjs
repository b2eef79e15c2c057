// Catch-up from the Live TV screen in headless Chromium against the real core: a small
// playlist whose first channel keeps a week of catch-up, and a guide of today written at run
// time with programmes that already aired.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { loadPlaylist, xmltv } from './guide-fixtures.mjs';
import { openPage, startBrowser, startServe, until, watchTexts } from './harness.mjs';

const MINUTE = 60_000;
// Programmes around the minute the run starts, long enough that what is on now and what has
// aired stay so for the whole run.
const base = Math.floor(Date.now() / MINUTE) * MINUTE;
const at = (minutes) => base + minutes * MINUTE;
// A long archive all on yesterday (local time): 240 programmes of 3 minutes from 08:00.
const yesterday = new Date();
yesterday.setHours(8, 0, 0, 0);
yesterday.setDate(yesterday.getDate() - 1);
const ARCHIVE = Array.from({ length: 240 }, (_, n) => {
    const start = yesterday.getTime() + n * 3 * MINUTE;
    return [start, start + 3 * MINUTE, `Archive ${n}`];
});

let serve;
let browser;
let folder;
const ids = {};

before(async () => {
    folder = mkdtempSync(join(tmpdir(), 'vexa-live-catchup-'));
    const guide = join(folder, 'guide.xml');
    writeFileSync(
        guide,
        xmltv([
            {
                id: 'one.tv',
                programmes: [
                    [at(-150), at(-90), 'Early Show'],
                    [at(-90), at(-30), 'Late Show'],
                    [at(-30), at(180), 'Now Show'],
                    [at(180), at(240), 'Next Show']
                ]
            },
            { id: 'two.tv', programmes: [[at(-90), at(-30), 'Past Two'], [at(-30), at(180), 'Now Two']] },
            // What is on now is not in the archive: the dialog has yesterday alone.
            { id: 'four.tv', programmes: [...ARCHIVE, [at(-30), at(180), 'Now Four']] }
        ])
    );
    serve = await startServe();
    browser = await startBrowser();
    const playlistId = await loadPlaylist(serve, folder, 'catchup', [
        '#EXTM3U',
        '#EXTINF:-1 tvg-id="one.tv" catchup="default" catchup-days="7" group-title="News",One Catch-up',
        'http://127.0.0.1:9/live/one.ts',
        '#EXTINF:-1 tvg-id="two.tv" group-title="News",Two Plain',
        'http://127.0.0.1:9/live/two.ts',
        '#EXTINF:-1 tvg-id="three.tv" group-title="News",Three Unlisted',
        'http://127.0.0.1:9/live/three.ts',
        '#EXTINF:-1 tvg-id="four.tv" catchup="default" catchup-days="7" group-title="News",Four Archive',
        'http://127.0.0.1:9/live/four.ts'
    ]);
    const source = await serve.call('epg_source_add', { playlistId, name: 'Today', url: guide });
    assert.equal(source.status, 200, JSON.stringify(source.answer));
    const sources = (await serve.call('epg_sources', { playlistId })).answer;
    await serve.call('epg_source_select', { playlistId, id: sources.find((entry) => entry.url === guide).id });
    await serve.call('epg_import', { playlistId });
    await until('the guide import', async () => (await serve.call('epg_coverage', { playlistId })).answer.withGuide === 3, 120_000);
    const channels = (await serve.call('channels_query', { query: { playlistId, limit: 10 } })).answer;
    for (const channel of channels) ids[channel.name] = channel.id;
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
});

// From the channel's side panel by keys, so that the focused row shows its ring.
async function openCatchupByKeys(page) {
    await page.keyboard.press('Tab');
    await page.waitForSelector('.channels .focused');
    await page.keyboard.press('Tab');
    await page.waitForSelector('.side .focused');
    for (let i = 0; i < 6; i++) {
        if (await page.$('.side .open-catchup.focused')) break;
        await page.keyboard.press('ArrowRight');
    }
    assert.ok(await page.$('.side .open-catchup.focused'), 'the Catch-up button takes the focus');
    await page.keyboard.press('Enter');
}

async function openChannel(name) {
    const page = await openPage(browser, serve.origin, '/live');
    await page.waitForSelector('.channels .vrow[data-focusable]');
    await page.locator('.channels .vrow', { hasText: name }).click();
    await until(`${name} in the side panel`, async () => (await page.$eval('.side .title', (e) => e.textContent)) === name);
    return page;
}

const playing = (page) =>
    page.evaluate(() => {
        const { player } = window.__vexa_page;
        return player.now?.catchup && player.cu
            ? { title: player.now.catchup.title, channel: player.now.channel.id, start: player.cu.start, end: player.cu.end }
            : null;
    });

describe('catch-up from live tv', () => {
    it('plays a programme that already aired from its start, from the guide of the side panel', async () => {
        const page = await openChannel('One Catch-up');
        await page.waitForSelector('.side .programme.now');
        const offered = await page.$$eval('.side .programme', (rows) =>
            rows.map((row) => [row.querySelector('.title').textContent, !!row.querySelector('.play-past')])
        );
        assert.deepEqual(offered, [
            ['Early Show', true],
            ['Late Show', true],
            ['Now Show', false],
            ['Next Show', false]
        ]);
        const button = page.locator('.side .programme', { hasText: 'Late Show' }).locator('.play-past');
        assert.equal(await button.getAttribute('title'), 'Watch this programme from the start');
        await button.click();
        const started = await until('the catch-up playback', () => playing(page));
        assert.deepEqual(started, { title: 'Late Show', channel: ids['One Catch-up'], start: at(-90), end: at(-30) });
        await page.close();
    });

    it('opens the catch-up dialog from the side panel with the keyboard, and plays the chosen programme', async () => {
        const page = await openChannel('One Catch-up');
        // Keys: the first press shows the focus on the row; Tab goes to the side panel; the
        // arrows reach the Catch-up button; Enter opens it.
        assert.equal((await page.$eval('.side .open-catchup', (e) => e.textContent)).trim(), 'Catch-up');
        await openCatchupByKeys(page);
        await page.waitForSelector('.catchup-dialog .entry');
        // The dialog lists one day at a time, and near midnight the programmes that aired fall
        // on two days: gather the titles of every day, then come back to the day of the chosen one.
        const tabs = page.locator('.catchup-dialog .days button');
        const byDay = [];
        for (let index = 0; index < (await tabs.count()); index++) {
            await tabs.nth(index).click();
            await page.waitForSelector(`.catchup-dialog .days button:nth-child(${index + 1}).active`);
            byDay.push(await page.$$eval('.catchup-dialog .entry .title', (els) => els.map((el) => el.textContent)));
        }
        const titles = byDay.flat();
        assert.ok(titles.includes('Late Show') && titles.includes('Early Show'), titles.join(', '));
        await tabs.nth(byDay.findIndex((day) => day.includes('Early Show'))).click();
        await page.locator('.catchup-dialog .entry', { hasText: 'Early Show' }).click();
        const started = await until('the catch-up playback', () => playing(page));
        assert.equal(started.title, 'Early Show');
        assert.equal(await page.$('.catchup-dialog'), null);
        await page.close();
    });

    it('opens a long day at its newest programme without drawing the top, its focus ring whole', async () => {
        const page = await openChannel('Four Archive');
        await page.waitForSelector('.side .open-catchup');
        // Every row of the dialog's list as it is put in the document, by its place in the day.
        await page.evaluate(() => {
            window.__catchupRows = [];
            new MutationObserver((records) => {
                for (const record of records)
                    for (const node of record.addedNodes)
                        if (node instanceof HTMLElement)
                            for (const row of [node, ...node.querySelectorAll('.vrow')])
                                if (row.matches('.catchup-dialog .vrow')) window.__catchupRows.push(Number(row.dataset.index));
            }).observe(document.body, { childList: true, subtree: true });
        });
        await openCatchupByKeys(page);
        const last = ARCHIVE.length - 1;
        const newest = `.catchup-dialog .vrow[data-index="${last}"]`;
        await page.waitForSelector(`${newest}.focused`);
        assert.equal(await page.$eval(`${newest} .title`, (e) => e.textContent), `Archive ${last}`);
        const drawn = await page.evaluate(() => window.__catchupRows);
        assert.ok(Math.min(...drawn) > last - 40, `rows drawn: ${drawn.join(' ')}`);

        // How far the focused row's ring reaches past the list's scrolling box, which clips it.
        const ring = await page.$eval(newest, (row) => {
            const box = row.closest('.viewport').getBoundingClientRect();
            const rect = row.getBoundingClientRect();
            const shadow = getComputedStyle(row).boxShadow;
            const lengths = shadow.match(/(-?[\d.]+)px (-?[\d.]+)px (-?[\d.]+)px (-?[\d.]+)px/);
            const spread = shadow.includes('inset') || !lengths ? 0 : parseFloat(lengths[4]);
            const past = [box.top - rect.top, rect.bottom - box.bottom, box.left - rect.left, rect.right - box.right];
            return { shadow, past: past.map((by) => Math.max(0, Math.round(by + spread))) };
        });
        assert.notEqual(ring.shadow, 'none');
        assert.deepEqual(ring.past, [0, 0, 0, 0], ring.shadow);
        await page.close();
    });

    it('says when the archive has no address for a programme', async () => {
        const page = await openChannel('One Catch-up');
        await page.route('**/ipc/catchup_url', (route) =>
            route.fulfill({ status: 200, contentType: 'application/json', body: 'null' })
        );
        const toasts = await watchTexts(page, '.toasts .toast');
        await page.locator('.side .programme', { hasText: 'Early Show' }).locator('.play-past').click();
        await until('the toast', async () => (await toasts()).length > 0);
        assert.deepEqual(await toasts(), ["Catch-up isn't available for this programme"]);
        assert.equal(await playing(page), null);
        await page.close();
    });

    it('offers no catch-up on a channel without it, and ends the wait of a channel the guide does not list', async () => {
        const page = await openChannel('Two Plain');
        await page.waitForSelector('.side .programme.past');
        assert.equal(await page.$('.side .play-past'), null);
        assert.equal(await page.$('.side .open-catchup'), null);

        await page.locator('.channels .vrow', { hasText: 'Three Unlisted' }).click();
        await page.waitForFunction(
            () => document.querySelector('.side .guide .empty')?.textContent === 'No programme information'
        );
        await page.close();
    });
});
