// The Live TV screen in headless Chromium against the real core, on a library filled by
// importing a real playlist of 10,525 channels through the core's own commands.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openPage, startBrowser, startServe, testdata, until, watchTexts } from './harness.mjs';

const PLAYLIST = testdata('m3u/iptv-org-index-2021-06.m3u');
const CHANNELS = 10525;
// A transparent 1×1 PNG: logos are answered here, so no test reaches an outside address.
const PIXEL = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
    'base64'
);

let serve;
let browser;
let playlistId;


before(async () => {
    serve = await startServe();
    browser = await startBrowser();
    await browser.context.route('**/devodor/**', (route) =>
        route.fulfill({ status: 200, contentType: 'image/png', body: PIXEL })
    );
    const path = (await serve.call('playlist_import_file', { path: PLAYLIST })).answer;
    const added = await serve.call('playlist_add', { playlist: { name: 'iptv-org', type: 'M3U', url: path } });
    assert.equal(added.status, 200, JSON.stringify(added.answer));
    playlistId = added.answer;
    assert.equal((await serve.call('sync_start', { playlistId })).answer, true);
    // Ten thousand channels: a loaded machine can take minutes. A failed load ends the wait at
    // once, with its own text.
    await until(
        'the import',
        async () => {
            const state = (await serve.call('sync_state')).answer;
            if (state.status === 'error') throw new Error(`the import failed: ${JSON.stringify(state)}`);
            return state.status === 'done';
        },
        480_000
    );
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
});

async function openLive(path = '/live') {
    const page = await openPage(browser, serve.origin, path);
    await page.waitForSelector('.channels .vrow[data-focusable]');
    return page;
}

const rows = (page) =>
    page.$$eval('.channels .vrow', (elements) =>
        elements.map((row) => ({
            index: Number(row.getAttribute('data-index')),
            name: row.querySelector('.name')?.textContent ?? null
        }))
    );
const countText = (page) => page.$eval('.channels .count', (element) => element.textContent.trim());
const activeGroup = (page) => page.$eval('.groups-pane .cat.active .name', (element) => element.textContent);

describe('live tv', () => {
    it('lists the groups, keeps few rows drawn at the end of the list, and narrows it by search', async () => {
        const page = await openLive();
        const groups = await page.$$eval('.groups-pane .cat', (buttons) =>
            buttons.map((button) => [
                button.querySelector('.name').textContent,
                button.querySelector('.count')?.textContent ?? ''
            ])
        );
        assert.deepEqual(groups.slice(0, 3), [
            ['All channels', '10,525'],
            ['Favourites', ''],
            ['History', '']
        ]);
        assert.ok(groups.some(([name, count]) => name === 'News' && count === '381'), JSON.stringify(groups));
        assert.equal(await activeGroup(page), 'All channels');
        assert.equal(await countText(page), '10,525');

        await page.$eval('.channels .viewport', (box) => (box.scrollTop = box.scrollHeight));
        await page.waitForFunction(
            (last) => document.querySelector(`.channels .vrow[data-index="${last}"] .name`) !== null,
            CHANNELS - 1
        );
        const atEnd = await rows(page);
        assert.ok(atEnd.length < 40, `${atEnd.length} rows drawn`);
        assert.ok(atEnd.every((row) => row.index >= CHANNELS - 40));

        await page.fill('.channels input[type=search]', 'bbc');
        await page.waitForFunction(() => document.querySelector('.channels .count').textContent !== '10,525');
        const found = Number((await countText(page)).replace(/,/g, ''));
        assert.ok(found > 0 && found < 200, `${found} found`);
        await page.waitForFunction(() => document.querySelector('.channels .vrow[data-index="0"] .name'));
        const names = (await rows(page)).map((row) => row.name);
        assert.ok(names.length && names.every((name) => /bbc/i.test(name)), names.join(', '));

        // The categories' divider stops at its maximum of 26 rem, stores the width as a
        // fraction when released, and a double click goes back to the default.
        const divider = await page.$('.live > [role=separator]');
        const box = await divider.boundingBox();
        await page.mouse.move(box.x + 1, box.y + 200);
        await page.mouse.down();
        await page.mouse.move(box.x + 700, box.y + 200, { steps: 4 });
        await page.mouse.up();
        const dragged = await page.evaluate(() => ({
            width: document.querySelector('.groups-pane').getBoundingClientRect().width,
            rem: parseFloat(getComputedStyle(document.documentElement).fontSize),
            live: document.querySelector('.live').clientWidth
        }));
        assert.equal(Math.round(dragged.width), Math.round(26 * dragged.rem));
        const stored = await until('the stored size', async () => {
            const value = (await serve.call('settings_get', { key: 'app' })).answer;
            return value?.paneSizes?.['live.groups'];
        });
        assert.ok(Math.abs(stored - dragged.width / dragged.live) < 0.01, `${stored}`);
        const moved = await divider.boundingBox();
        await page.mouse.dblclick(moved.x + 1, moved.y + 200);
        await until('the reset size', async () => {
            const value = (await serve.call('settings_get', { key: 'app' })).answer;
            return value?.paneSizes && !('live.groups' in value.paneSizes);
        });
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('says that no channel matches a text taken from the Home search, and lists the channels of the next', async () => {
        const page = await openPage(browser, serve.origin, '/');
        await page.fill('.globalsearch input[type=search]', 'qqxxzz');
        await page.press('.globalsearch input[type=search]', 'Enter');
        await page.waitForURL(/\/live\?search=qqxxzz$/);
        const said = await until('the no-match text', () =>
            page.evaluate(() => document.querySelector('.channels .no-match')?.textContent ?? null)
        );
        // The text stands isolated, so that it keeps its own direction inside the sentence.
        assert.equal(said, 'No channel matches "\u2068qqxxzz\u2069".');
        assert.equal(await countText(page), '0');
        // With no channel chosen, the side panel claims no guide for one.
        assert.equal(await page.$('.side .empty'), null);

        await page.fill('.channels input[type=search]', 'bbc');
        await page.waitForSelector('.channels .vrow[data-index="0"] .name');
        assert.equal(await page.$('.channels .no-match'), null);
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('brings the chosen group back, hides a channel, and lists a favourite among the favourites', async () => {
        const page = await openLive();
        await page.click('.groups-pane .cat[data-key="News"]');
        await page.waitForFunction(() => document.querySelector('.channels .count').textContent === '381');
        await page.reload();
        await page.waitForSelector('.channels .vrow[data-focusable]');
        assert.equal(await activeGroup(page), 'News');
        assert.equal(await countText(page), '381');

        // Keys: the first press shows the focus on the row under the pointer; arrows, End and
        // Home move it along the list, drawing the rows it reaches; Tab goes to the side panel.
        const focusedRow = () =>
            page.evaluate(() => document.querySelector('.channels .vrow.focused')?.getAttribute('data-index') ?? null);
        await page.hover('.channels .vrow[data-index="0"]');
        for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown']) await page.keyboard.press(key);
        assert.equal(await focusedRow(), '2');
        for (const [key, index] of [['End', '380'], ['ArrowUp', '379'], ['Home', '0']]) {
            await page.keyboard.press(key);
            await page.waitForFunction(
                (want) => document.querySelector('.channels .vrow.focused')?.getAttribute('data-index') === want,
                index
            );
        }
        await page.keyboard.press('Tab');
        assert.ok(await page.evaluate(() => !!document.querySelector('.side .focused')));

        // Hide the first channel from the side panel: the list, its group and All count one less.
        const groupCount = (key) =>
            page.$eval(`.groups-pane .cat[data-key="${key}"] .count`, (element) => element.textContent);
        const allBefore = await groupCount('');
        const [first, second] = await rows(page);
        await page.click('.channels .vrow[data-index="0"]');
        const toasts = await watchTexts(page, '.toasts .toast');
        await page.click('.side button[aria-label="Hide this channel"]');
        await page.waitForFunction(() => document.querySelector('.channels .count').textContent === '380');
        await until('the categories counted again', async () => (await groupCount('News')) === '380');
        const number = (text) => Number(text.replace(/,/g, ''));
        assert.equal(number(await groupCount('')), number(allBefore) - 1);
        // The toast may have come and gone while the counts were awaited on a busy machine.
        const hiddenToast = new RegExp(`^${first.name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} hidden\\.`);
        await until('the toast', async () => (await toasts()).some((shown) => hiddenToast.test(shown))).catch(async (error) => {
            throw new Error(`${error.message}; the toasts shown: ${JSON.stringify(await toasts())}`);
        });
        await page.waitForFunction(
            (name) => document.querySelector('.channels .vrow[data-index="0"] .name')?.textContent === name,
            second.name
        );
        const hidden = (await serve.call('channels_hidden', { playlistId })).answer;
        assert.deepEqual(
            hidden.map((channel) => channel.name),
            [first.name]
        );

        // The key F marks the selected channel; the heart of a row marks its own.
        await page.click('.channels .vrow[data-index="0"]');
        await page.keyboard.press('f');
        await page.waitForSelector('.channels .vrow[data-index="0"] .heart.on');
        await page.click('.channels .vrow[data-index="2"] .heart');
        await page.waitForSelector('.channels .vrow[data-index="2"] .heart.on');
        const third = (await rows(page))[2].name;
        assert.equal(await page.$eval('.side .title', (element) => element.textContent), second.name);
        await page.click('.groups-pane .cat[data-key="__fav"]');
        await page.waitForFunction(() => document.querySelector('.channels .count').textContent === '2');
        await page.waitForSelector('.channels .vrow[data-index="1"] .name');
        assert.deepEqual(
            (await rows(page)).map((row) => row.name),
            [second.name, third]
        );
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});
