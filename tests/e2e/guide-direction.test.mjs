// The Guide's grid reads the page's way, in headless Chromium against the real core, on a real
// XMLTV guide moved to today: in Arabic the channel column stands on the right and time runs
// leftward (the ruler, the blocks and the now line placed from the right edge), the "Earlier"
// button's arrow points right and brings earlier times in from the right, and the arrow keys
// and the gamepad's pad move the focus the way they point, past the window's edge too, as a
// sideways swipe does; the day list opens into the screen. In English all of it runs the
// other way. A past programme still shows its details and plays
// through catch-up in Arabic.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { loadPlaylist, shiftedGuide } from './guide-fixtures.mjs';
import { addTestPad, openPage, pressPad, setLanguage, settled, startBrowser, startServe, until } from './harness.mjs';

const HOUR = 3_600_000;
const SLOT = 1_800_000;
// How far from now a programme compared with the now line starts or ends.
const CLEAR_OF_NOW = 180_000;
const CHANNELS = 40;

let serve;
let browser;
let folder;

before(async () => {
    folder = mkdtempSync(join(tmpdir(), 'vexa-guide-direction-e2e-'));
    const guide = shiftedGuide();
    const ids = [...guide.matchAll(/<channel id="([^"]+)"/g)].map((match) => match[1]).slice(0, CHANNELS);
    const guidePath = join(folder, 'guide.xml');
    writeFileSync(guidePath, guide);
    const lines = ['#EXTM3U'];
    ids.forEach((id, index) =>
        lines.push(
            `#EXTINF:-1 tvg-id="${id}" catchup="default" catchup-days="7" group-title="FR",${id}`,
            `http://127.0.0.1:9/live/${index}.ts`
        )
    );
    serve = await startServe();
    browser = await startBrowser();
    await addTestPad(browser);
    const playlistId = await loadPlaylist(serve, folder, 'fr', lines);
    const source = await serve.ok('epg_source_add', { playlistId, name: 'FR', url: guidePath });
    await serve.ok('epg_source_select', { playlistId, id: source.id });
    await serve.ok('epg_import', { playlistId });
    await until('the guide import', async () => (await serve.ok('epg_coverage', { playlistId })).withGuide > 20, 120_000);
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
});

// Everything the grid drew, in page pixels: the rows' inner box (without the scroll bar), the
// start edge of the blocks' area, each drawn row with its channel cell, blocks and now line,
// the ruler's ticks, and the window start.
function layout(page) {
    return page.evaluate(() => {
        const box = (el) => el.getBoundingClientRect().toJSON();
        const rows = document.querySelector('.guide .rows');
        const outer = rows.getBoundingClientRect();
        const rtl = getComputedStyle(rows).direction === 'rtl';
        const inner = rtl
            ? { left: outer.right - rows.clientLeft - rows.clientWidth, right: outer.right - rows.clientLeft }
            : { left: outer.left + rows.clientLeft, right: outer.left + rows.clientLeft + rows.clientWidth };
        inner.top = outer.top;
        inner.bottom = outer.top + rows.clientHeight;
        const area = document.querySelector('.guide .row .blocks').getBoundingClientRect();
        return {
            windowStart: Number(document.querySelector('.guide .grid').dataset.windowStart),
            inner,
            origin: rtl ? area.right : area.left,
            rows: [...document.querySelectorAll('.guide .row')]
                .filter((row) => row.querySelector('.channel'))
                .map((row) => ({
                    index: Number(row.dataset.index),
                    channel: box(row.querySelector('.channel')),
                    blocks: [...row.querySelectorAll('.block')].map((el) => ({
                        start: Number(el.dataset.start),
                        end: Number(el.dataset.end),
                        placeholder: el.classList.contains('placeholder'),
                        title: el.querySelector('.btitle').textContent,
                        ...box(el)
                    })),
                    now: row.querySelector('.now-line') ? box(row.querySelector('.now-line')) : null
                })),
            ticks: [...document.querySelectorAll('.guide .tick')].map(box),
            nowDot: document.querySelector('.guide .now-dot') ? box(document.querySelector('.guide .now-dot')) : null
        };
    });
}

// The window glides to a new place: it stands still once two frames draw its ruler alike.
function still(page) {
    const ticks = () => page.$$eval('.guide .tick', (list) => list.map((tick) => tick.getBoundingClientRect().left).join());
    return until('the guide standing still', async () => {
        const before = await ticks();
        await settled(page);
        return before === (await ticks());
    });
}

// +1 when the arrow of the button's first icon points right, -1 when left.
function arrowOf(page, selector) {
    return page.$eval(selector, (button) => {
        const path = button.querySelector('svg path');
        const matrix = path.getScreenCTM();
        const at = (length) => new DOMPoint(path.getPointAtLength(length).x, 0).matrixTransform(matrix).x;
        return Math.sign(at(path.getTotalLength() / 2) - at(0));
    });
}

const focusedBlock = (page) =>
    page.evaluate(() => {
        const el = document.querySelector('.guide .block.focused');
        return el && { row: el.closest('.row').dataset.index, start: Number(el.dataset.start), end: Number(el.dataset.end), ...el.getBoundingClientRect().toJSON() };
    });

// Puts the focus on a block as a press of the pointer does, without a click (which would
// select or play it), with the pointer resting where nothing takes the focus.
async function pointAt(page, index, start) {
    await page.hover('.guide .corner');
    await page.$eval(
        `.guide .row[data-index="${index}"] .block[data-start="${start}"]`,
        (el) => el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    );
}

const CASES = [
    { language: 'ar', width: 1024, height: 700 },
    { language: 'ar', width: 1280, height: 800 },
    { language: 'en', width: 1024, height: 700 },
    { language: 'en', width: 1280, height: 800 }
];

describe('guide direction', () => {
    for (const { language, width, height } of CASES) {
        const rtl = language === 'ar';
        // +1 when later times lie to the right.
        const later = rtl ? -1 : 1;
        const keys = { later: rtl ? 'ArrowLeft' : 'ArrowRight', earlier: rtl ? 'ArrowRight' : 'ArrowLeft' };
        const where = `${language} ${width}×${height}`;

        it(`runs time ${rtl ? 'leftward' : 'rightward'} from the channel column in ${where}, and the buttons and keys go its way`, async () => {
            const page = await openPage(browser, serve.origin, '/');
            try {
                await page.setViewportSize({ width, height });
                await setLanguage(page, language);
                const now = Date.now();
                await page.clock.setFixedTime(now);
                await page.goto(`${serve.origin}/guide`);
                await page.waitForFunction(() => !!window.__vexa_dev);
                await page.waitForSelector('.guide .block:not(.placeholder)');
                await still(page);

                // Opened at now: the window starts on now's half hour, the now line within the
                // first half hour from the start edge.
                let grid = await layout(page);
                assert.equal(grid.windowStart, Math.floor(now / SLOT) * SLOT, where);
                // The edge a tick, block or line starts from: it stands at its time.
                const startEdge = (b) => (rtl ? b.right : b.left);
                const pxPerHour = Math.abs(startEdge(grid.ticks[1]) - startEdge(grid.ticks[0])) * 2;
                assert.ok(pxPerHour > 100, `${where}: ${pxPerHour} px an hour`);
                // x of a time from the start edge of the blocks' area, on the page.
                const at = (t, origin, start) => origin + (later * (t - start) * pxPerHour) / HOUR;
                const middle = (b) => (b.left + b.right) / 2;
                assert.ok(grid.nowDot && Math.abs(middle(grid.nowDot) - at(now, grid.origin, grid.windowStart)) <= 1.5, `${where}: the now dot on entry`);

                for (const row of grid.rows) {
                    const what = `${where}, row ${row.index}: ${JSON.stringify(row.channel)} in ${JSON.stringify(grid.inner)}`;
                    // The channel column on the page's start side, the blocks beyond it.
                    assert.ok(Math.abs(startEdge(row.channel) - (rtl ? grid.inner.right : grid.inner.left)) <= 1, what);
                    for (const block of row.blocks) {
                        const clear = rtl ? block.right <= row.channel.left + 0.5 : block.left >= row.channel.right - 0.5;
                        assert.ok(clear, `${what}: a block over the channel column ${JSON.stringify(block)}`);
                    }
                }
                const shots = process.env.VEXA_TEST_SHOTS;
                if (shots) await page.screenshot({ path: join(shots, `guide-${language}-${width}x${height}.png`) });

                // Earlier: its arrow points where earlier times lie, it stands on that side of
                // Later, and it brings the hour before in from that side.
                assert.equal(await arrowOf(page, '.guide .toolbar .earlier'), -later, `${where}: the Earlier arrow`);
                assert.equal(await arrowOf(page, '.guide .toolbar .later'), later, `${where}: the Later arrow`);
                // Each arrow stands level with its word, in the middle of its button.
                for (const button of ['.earlier', '.later']) {
                    const offset = await page.$eval(`.guide .toolbar ${button}`, (el) => {
                        const box = el.getBoundingClientRect();
                        const icon = el.querySelector('svg').getBoundingClientRect();
                        return icon.top + icon.height / 2 - (box.top + box.height / 2);
                    });
                    assert.ok(Math.abs(offset) <= 1.5, `${where}: the ${button} arrow ${offset} px off its button's middle`);
                }
                const [earlierBox, laterBox] = await page.$$eval('.guide .toolbar .earlier, .guide .toolbar .later', (buttons) =>
                    buttons.map((button) => button.getBoundingClientRect().toJSON())
                );
                assert.equal(Math.sign(laterBox.left - earlierBox.left), later, `${where}: Earlier and Later in order`);
                const firstTick = grid.ticks[0];
                await page.click('.guide .toolbar .earlier');
                await until(`${where}: an hour earlier`, async () => (await layout(page)).windowStart === grid.windowStart - HOUR);
                await still(page);
                grid = await layout(page);
                // The tick that started the window is now two half hours on, toward later times.
                const moved = grid.ticks[2];
                assert.ok(Math.abs(startEdge(moved) - (startEdge(firstTick) + later * pxPerHour)) <= 1.5, `${where}: the ruler ${JSON.stringify(firstTick)} → ${JSON.stringify(grid.ticks)}`);

                // Each tick, block and now line stands at its time from the start edge.
                grid.ticks.forEach((tick, i) => {
                    const want = at(grid.windowStart + i * SLOT, grid.origin, grid.windowStart);
                    assert.ok(Math.abs(startEdge(tick) - want) <= 1.5, `${where}: tick ${i} at ${startEdge(tick)}, not ${want}`);
                });
                const nowAt = at(now, grid.origin, grid.windowStart);
                assert.ok(grid.nowDot && Math.abs(middle(grid.nowDot) - nowAt) <= 1.5, `${where}: the now dot`);
                for (const row of grid.rows) {
                    if (row.now) assert.ok(Math.abs(startEdge(row.now) - nowAt) <= 1.5, `${where}: the now line of row ${row.index}`);
                    for (const block of row.blocks.filter((b) => b.start > grid.windowStart))
                        assert.ok(
                            Math.abs(startEdge(block) - at(block.start, grid.origin, grid.windowStart)) <= 1.5,
                            `${where}: block ${JSON.stringify(block)} of row ${row.index}`
                        );
                }

                // A row in view with a programme that has ended and one still to come: the later
                // one lies toward later times, the now line between them. Each a few minutes from
                // now, so that a programme starting or ending as the test runs puts the line on no
                // block's edge.
                const pair = grid.rows
                    .filter((row) => row.channel.top >= grid.inner.top && row.channel.bottom <= grid.inner.bottom)
                    .map((row) => ({
                        row,
                        past: row.blocks.find((b) => !b.placeholder && b.end <= now - CLEAR_OF_NOW && b.start >= grid.windowStart),
                        coming: row.blocks.find((b) => !b.placeholder && b.start > now + CLEAR_OF_NOW)
                    }))
                    .find(({ row, past, coming }) => past && coming && row.now);
                assert.ok(pair, `${where}: no row with a past and a coming programme`);
                const { row, past, coming } = pair;
                assert.equal(Math.sign(middle(coming) - middle(past)), later, `${where}: ${JSON.stringify(pair)}`);
                const line = middle(row.now);
                assert.ok(rtl ? coming.right <= line && line <= past.left : past.right <= line && line <= coming.left, `${where}: ${JSON.stringify(pair)}`);

                // The arrow keys move the focus the way they point: toward later times and back.
                await pointAt(page, row.index, past.start);
                await page.keyboard.press(keys.later); // shows the focus
                assert.equal((await focusedBlock(page))?.start, past.start, `${where}: the focus shown on the past block`);
                await page.keyboard.press(keys.later);
                const next = await focusedBlock(page);
                assert.ok(next && next.row === String(row.index) && next.start >= past.end, `${where}: ${keys.later} → ${JSON.stringify(next)}`);
                assert.equal(Math.sign(middle(next) - middle(past)), later, `${where}: ${keys.later} went the other way`);
                await page.keyboard.press(keys.earlier);
                assert.equal((await focusedBlock(page))?.start, past.start, `${where}: ${keys.earlier} back to the past block`);
                // The pad's left and right go the same way.
                await pressPad(page, rtl ? 14 : 15);
                await until(`${where}: the pad toward later times`, async () => (await focusedBlock(page))?.start === next.start);
                await pressPad(page, rtl ? 15 : 14);
                await until(`${where}: the pad back`, async () => (await focusedBlock(page))?.start === past.start);

                // From the row's last block in view, the key toward later times moves the window
                // on and the focus onto the block beyond the edge.
                const last = row.blocks.reduce((a, b) => (b.start > a.start ? b : a));
                await pointAt(page, row.index, last.start);
                await page.keyboard.press(keys.later);
                assert.equal((await focusedBlock(page))?.start, last.start, `${where}: the focus on the last block`);
                await page.keyboard.press(keys.later);
                await until(`${where}: ${keys.later} past the edge moves the window on`, async () => (await layout(page)).windowStart > grid.windowStart);
                const beyond = await until(`${where}: the block beyond the edge focused`, async () => {
                    const focused = await focusedBlock(page);
                    return focused && focused.start >= last.end ? focused : null;
                });
                assert.equal(beyond.row, String(row.index));

                // A sideways swipe to the right brings in what lies to the right.
                const from = (await layout(page)).windowStart;
                const rows = await page.$eval('.guide .rows', (el) => el.getBoundingClientRect().toJSON());
                await page.mouse.move(rows.left + rows.width / 2, rows.top + 20);
                await page.mouse.wheel(80, 0);
                await until(`${where}: the swipe moves half an hour`, async () => (await layout(page)).windowStart !== from);
                assert.equal((await layout(page)).windowStart, from + later * SLOT, `${where}: the swipe`);

                // The days open from the day button into the screen.
                await page.click('.guide .toolbar .date');
                const days = await (await page.waitForSelector('.guide .popover')).evaluate((el) => el.getBoundingClientRect().toJSON());
                assert.ok(days.left >= 0 && days.right <= width, `${where}: the days ${JSON.stringify(days)}`);
                await page.keyboard.press('Escape');
                assert.deepEqual(page.errors, []);
            } finally {
                await setLanguage(page, 'en');
                await page.close();
            }
        });
    }

    it('shows a past programme and plays it through catch-up from the Arabic guide', async () => {
        const page = await openPage(browser, serve.origin, '/');
        try {
            await setLanguage(page, 'ar');
            await page.goto(`${serve.origin}/guide`);
            await page.waitForSelector('.guide .block:not(.placeholder)');
            await page.click('.guide .toolbar .earlier');
            await page.click('.guide .toolbar .earlier');
            // A past programme in one of the first rows, in view.
            const past = await page.waitForSelector('.guide .row:nth-child(-n+4) .block.past:not(.placeholder)');
            const title = await past.$eval('.btitle', (el) => el.textContent);
            await still(page);
            await past.click();
            await until('the details of the past programme', async () => (await page.textContent('.guide .hero h2')).includes(title));
            assert.ok(await page.$('.guide .hero .open-catchup'));
            await past.click();
            const playing = await until('the catch-up plays', () =>
                page.evaluate(() => {
                    const { player } = window.__vexa_page;
                    return player.now?.catchup ? player.now.catchup.title : null;
                })
            );
            assert.equal(playing, title);
            assert.deepEqual(page.errors, []);
        } finally {
            await setLanguage(page, 'en');
            await page.close();
        }
    });
});
