// The full player's screen in headless Chromium against the real core, on a small imported
// playlist whose channels point at a closed loopback port (nothing plays; the player and
// its panels show all the same).
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { loadPlaylist } from './guide-fixtures.mjs';
import { openPage, SAMPLE_M3U as M3U, startBrowser, startServe, until, watchTexts } from './harness.mjs';

let serve;
let browser;
let files;
let playlistId;

const call = (name, args) => serve.ok(name, args);

before(async () => {
    files = mkdtempSync(join(tmpdir(), 'vexa-m3u-'));
    serve = await startServe();
    browser = await startBrowser();
    playlistId = await loadPlaylist(serve, files, 'Player', M3U.trimEnd().split('\n'));
    await call('settings_set', { key: 'activePlaylistId', value: playlistId });
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    rmSync(files, { recursive: true, force: true });
});

// Waits until no transition runs (the panel's slide, the bars' move), so boxes are final.
const transitionsDone = (page) =>
    page.waitForFunction(() => document.getAnimations().every((animation) => !(animation instanceof CSSTransition)));

const overlapping = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

describe('full player', () => {
    // A closed port and a missing address fail each load at once: the player says it connects
    // (never that it reconnects, for a stream that never played) and shows its failure card
    // within moments, first time and after Retry.
    it('says it connects to a stream that never opened, then shows the failure card, after Retry too', async () => {
        const missing = createServer((_request, response) => response.writeHead(404).end());
        await new Promise((resolve) => missing.listen(0, '127.0.0.1', resolve));
        const page = await openPage(browser, serve.origin, '/live');
        const cases = [
            { what: 'a closed port', streamUrl: 'http://127.0.0.1:9/live/closed.ts' },
            { what: 'a missing address', streamUrl: `http://127.0.0.1:${missing.address().port}/live/missing.ts` }
        ];
        try {
            await page.waitForFunction(() => window.__vexa_dev.app.ready);
            const failureCard = page.locator('.player-overlay .error-box');
            // Channels of the library (whose other copies the player looks for), at these addresses.
            const rows = await call('channels_query', { query: { playlistId, limit: cases.length } });
            for (const [index, c] of cases.entries()) {
                const channel = { ...rows[index], streamUrl: c.streamUrl };
                for (const attempt of ['first', 'after Retry']) {
                    const what = `${c.what}, ${attempt}`;
                    const shown = await watchTexts(page, '.player-overlay .waiting span');
                    if (attempt === 'first') await page.evaluate((item) => window.__vexa_page.play({ channel: item, group: null }), channel);
                    else await failureCard.locator('button.primary').click();
                    // The card of this attempt: one that comes after the player waited.
                    await until(`${what}: the failure card`, async () => (await shown()).length > 0 && (await failureCard.isVisible()), 120_000);
                    const texts = await shown();
                    assert.ok(texts.includes('Connecting…') && !texts.includes('Reconnecting…'), `${what}: said ${texts.join(', ')}`);
                }
            }
        } finally {
            await page.evaluate(() => window.__vexa_page.player.stop());
            await page.close();
            await new Promise((resolve) => missing.close(resolve));
        }
        assert.deepEqual(page.errors, []);
    });

    // A preview that fails while the user walks the channel list keeps the list's focus: only
    // the full player's card takes it for its Retry.
    it("leaves the focus on the channel list when the side panel's preview fails", async () => {
        const page = await openPage(browser, serve.origin, '/live');
        await page.waitForFunction(() => window.__vexa_dev.app.ready);
        // The first key shows the focus on the row under the pointer.
        await page.locator('.channels .vrow[data-focusable]').first().hover();
        await page.keyboard.press('ArrowDown');
        await until('a channel focused', () => page.evaluate(() => !!document.querySelector('.channels .vrow.focused')));
        const focusedRow = () => page.evaluate(() => document.querySelector('.focused')?.closest('.channels .vrow')?.dataset.index ?? null);
        const row = await focusedRow();
        await page.keyboard.press('Enter');
        await until('the preview', () => page.evaluate(() => window.__vexa_page.player.view === 'inline'));
        await page.locator('.player-overlay .error-box button.primary').waitFor({ timeout: 120_000 });
        // The card's own drawing is done once it shows; give a late focus a frame to land.
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        assert.equal(await focusedRow(), row);
        assert.equal(await page.evaluate(() => document.querySelectorAll('.focused').length), 1);
        await page.evaluate(() => window.__vexa_page.player.stop());
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('zaps with the arrows and leaves the focus of the screen under it where it was', async () => {
        const page = await openPage(browser, serve.origin, '/live');
        await page.waitForFunction(() => window.__vexa_dev.app.ready);
        // A focus shown on the Live screen, where the arrows would otherwise move it.
        await page.waitForSelector('.content [data-focusable]');
        await page.keyboard.press('ArrowDown');
        await until('a focus on the screen', () => page.evaluate(() => !!document.querySelector('.content .focused')));
        await page.evaluate(() => (window.screenFocus = document.querySelector('.content .focused')));
        const [first] = await call('channels_query', { query: { playlistId, limit: 1 } });
        const playing = () => page.evaluate(() => window.__vexa_page.player.now?.channel?.id ?? null);
        // Started from all channels, so that the neighbours are the playlist's next ones.
        await page.evaluate((item) => window.__vexa_page.play({ channel: item, group: null }), first);
        await until('the full player', () =>
            page.evaluate(() => window.__vexa_page.player.view === 'fullscreen' && !!document.querySelector('.player-overlay'))
        );
        await page.keyboard.press('ArrowDown');
        await until('the next channel', async () => (await playing()) !== first.id);
        const second = await playing();
        await page.keyboard.press('ArrowUp');
        await until('the first channel again', async () => (await playing()) === first.id);
        assert.notEqual(second, null);
        assert.equal(await page.evaluate(() => document.querySelector('.content .focused') === window.screenFocus), true);
        assert.equal(await page.evaluate(() => document.querySelectorAll('.focused').length), 1);
        await page.evaluate(() => window.__vexa_page.player.stop());
        await until('the player closed', () => page.evaluate(() => window.__vexa_page.player.view === 'hidden'));
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('keeps its bars beside the open channel panel in both directions', async () => {
        const page = await openPage(browser, serve.origin, '/live');
        await page.waitForFunction(() => window.__vexa_dev.app.ready);
        const [channel] = await call('channels_query', { query: { playlistId, limit: 1 } });
        await page.evaluate((item) => window.__vexa_page.play({ channel: item }), channel);
        await until('the full player', () => page.evaluate(() => window.__vexa_page.player.view === 'fullscreen'));
        const channels = '.player-overlay button[aria-label="Channels"]';
        await until('the controls', async () => {
            await page.mouse.move(500 + Math.random() * 200, 300);
            return page.isVisible(channels);
        });
        await page.click(channels);
        await page.waitForSelector('.panel.channels.open .row.selected');
        try {
            for (const language of ['en', 'ar']) {
                await page.evaluate((id) => window.__vexa_dev.settings.updateSettings({ language: id }), language);
                await page.waitForFunction((id) => document.documentElement.lang === id, language);
                await transitionsDone(page);
                const boxes = await page.evaluate(() => {
                    const box = (selector) => document.querySelector(selector).getBoundingClientRect().toJSON();
                    return {
                        panel: box('.panel.channels'),
                        top: box('.player-overlay .bar.top'),
                        bottom: box('.player-overlay .bar.bottom')
                    };
                });
                const what = `${language} ${JSON.stringify(boxes)}`;
                assert.ok(boxes.panel.left >= 0 && boxes.panel.width > 0 && boxes.top.width > 0, what);
                assert.ok(!overlapping(boxes.panel, boxes.top), `the top bar under the panel: ${what}`);
                assert.ok(!overlapping(boxes.panel, boxes.bottom), `the bottom bar under the panel: ${what}`);
            }
        } finally {
            await page.evaluate(() => window.__vexa_dev.settings.updateSettings({ language: 'en' }));
        }
        await page.evaluate(() => window.__vexa_page.player.stop());
        await until('the player closed', () => page.evaluate(() => window.__vexa_page.player.view === 'hidden'));
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('takes a press at the top edge of its back button, below the window title bar', async () => {
        const page = await openPage(browser, serve.origin, '/live');
        await page.waitForFunction(() => window.__vexa_dev.app.ready);
        const [channel] = await call('channels_query', { query: { playlistId, limit: 1 } });
        await page.evaluate((item) => window.__vexa_page.play({ channel: item }), channel);
        await until('the full player', () => page.evaluate(() => window.__vexa_page.player.view === 'fullscreen'));
        const back = '.player-overlay .bar.top button.back';
        await until('the controls', async () => {
            await page.mouse.move(500 + Math.random() * 200, 300);
            return page.isVisible(back);
        });
        await transitionsDone(page);
        const box = await page.evaluate((selector) => document.querySelector(selector).getBoundingClientRect().toJSON(), back);
        const x = box.left + box.width / 2;
        const y = box.top + 1;
        const hit = await page.evaluate(([x, y]) => !!document.elementFromPoint(x, y)?.closest('button.back'), [x, y]);
        assert.ok(hit, `the back button's top edge is covered: ${JSON.stringify(box)}`);
        await page.mouse.click(x, y);
        await until('the player left', () => page.evaluate(() => window.__vexa_page.player.view !== 'fullscreen'));
        await page.evaluate(() => window.__vexa_page.player.stop());
        await until('the player closed', () => page.evaluate(() => window.__vexa_page.player.view === 'hidden'));
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('opens from the focused LIVE button with Enter and nothing else', async () => {
        // A channel whose stream answers nothing yet, so the player neither fails nor plays
        // while the keys are pressed.
        const held = createServer(() => {});
        await new Promise((resolve) => held.listen(0, '127.0.0.1', resolve));
        const list = ['#EXTM3U', '#EXTINF:-1 group-title="News",Held News', `http://127.0.0.1:${held.address().port}/held.ts`];
        const heldList = await loadPlaylist(serve, files, 'Held', list);
        await call('settings_set', { key: 'activePlaylistId', value: heldList });
        const page = await openPage(browser, serve.origin, '/live');
        try {
            await page.waitForFunction(() => window.__vexa_dev.app.ready);
            const button = page.locator('.details .actions button.primary');
            await button.waitFor();
            // The mouse starts the preview; the first key then shows the focus on the button
            // under the pointer, which now reads LIVE.
            await button.click();
            await until('the preview', () => page.evaluate(() => window.__vexa_page.player.view === 'inline'));
            await until('the LIVE button', async () => (await button.textContent()).trim() === 'LIVE');
            await page.keyboard.press('ArrowDown');
            await until('the ring on LIVE', () => button.evaluate((element) => element.classList.contains('focused')));
            await page.keyboard.press('Enter');
            await until('the full player', () => page.evaluate(() => window.__vexa_page.player.view === 'fullscreen'));
            // The panel would open within the same key press: one drawn frame later it shows.
            await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
            assert.equal(await page.locator('.panel.channels.open').count(), 0, 'Enter also opened the channel panel');
            await page.evaluate(() => window.__vexa_page.player.stop());
            await until('the player closed', () => page.evaluate(() => window.__vexa_page.player.view === 'hidden'));
            assert.deepEqual(page.errors, []);
        } finally {
            await page.close();
            await call('settings_set', { key: 'activePlaylistId', value: playlistId });
            // Closed first, so that a reconnecting player finds no server rather than a socket
            // nobody ends.
            const closed = new Promise((resolve) => held.close(resolve));
            held.closeAllConnections();
            await closed;
        }
    });
});
