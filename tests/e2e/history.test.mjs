// The History screen in headless Chromium against the real core: its cells on a small
// imported playlist, with history recorded through the core's own commands.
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
    files = mkdtempSync(join(tmpdir(), 'vexa-history-'));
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

describe('history screen', () => {
    it('lays the entries out in cells that do not overlap, one card height a row, and resumes a movie from its card', async () => {
        const [movie] = await call('vod_query', { query: query({ search: 'Second' }) });
        const channels = await call('channels_query', { query: { playlistId, limit: 5 } });
        for (const channel of channels) await call('watch_record', { update: { type: 'LIVE', channelId: channel.id } });
        await call('watch_record', { update: { type: 'VOD', vodId: movie.id, progressMs: 160_000, durationMs: 6_000_000 } });

        const page = await openPage(browser, serve.origin, '/history');
        await until('every entry', async () => (await page.$$('.history .entry')).length === channels.length + 1);
        const boxes = await page.$$eval('.history .entry', (items) =>
            items.map((item) => {
                const own = item.getBoundingClientRect();
                const card = item.querySelector('.poster, .card').getBoundingClientRect();
                const round = (box) => [box.left, box.top, box.right, box.bottom].map(Math.round);
                return { own: round(own), card: round(card), width: own.width, height: card.height, poster: !!item.querySelector('.poster') };
            })
        );
        const overlap = (a, b) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
        for (const [i, a] of boxes.entries()) {
            assert.ok(a.card[0] >= a.own[0] && a.card[2] <= a.own[2], `card ${i} stays inside its cell`);
            for (const b of boxes.slice(i + 1)) assert.ok(!overlap(a.card, b.card), JSON.stringify([a, b]));
        }
        // Sizes are compared unrounded: a cell edge that falls on a half pixel rounds either way,
        // so rounded edges can differ by one from cell to cell of the same width.
        const spread = (values) => Math.max(...values) - Math.min(...values);
        const widths = boxes.map((box) => box.width);
        assert.ok(spread(widths) < 0.5, `one cell width: ${widths}`);
        // One card height per row: a channel's card is as tall as the film's beside it.
        const rows = new Map();
        for (const box of boxes) rows.set(box.card[1], [...(rows.get(box.card[1]) ?? []), box]);
        assert.ok([...rows.values()].some((row) => row.some((box) => box.poster) && row.some((box) => !box.poster)));
        for (const [top, row] of rows) {
            const heights = row.map((box) => box.height);
            assert.ok(spread(heights) < 0.5, `the row at ${top} holds cards of heights ${heights}`);
        }
        assert.deepEqual(
            boxes.filter((box) => box.poster).map((box) => box.card[2] - box.card[0]),
            [160]
        );

        // A click on the film plays it from 2:40, where it was left.
        const recorded = [];
        page.on('request', (request) => {
            if (request.url().endsWith('/ipc/watch_record')) recorded.push(JSON.parse(request.postData()).update);
        });
        await page.locator('.history .entry', { hasText: 'Second Film' }).locator('.poster').click();
        await until('the film plays', () => page.evaluate(() => window.__vexa_page.player.now?.kind === 'vod'));
        assert.equal(await page.evaluate(() => window.__vexa_page.player.now.vod.id), movie.id);
        await until('its start recorded', async () => recorded.length > 0);
        assert.deepEqual(recorded[0], { type: 'VOD', vodId: movie.id, progressMs: 160_000, durationMs: 0 });
        assert.equal(page.url(), `${serve.origin}/history`);
        await page.close();
    });
});
