// The multi-view screen in headless Chromium against the real core, on a small imported
// playlist with a long group name, and a loopback clip for the tiles that play: the picker's
// rows, a playing tile's long name beside its buttons, a failed tile's buttons by arrows and
// by the gamepad, and the full player's badges after a channel that never opens.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { loadPlaylist } from './guide-fixtures.mjs';
import {
    addTestPad,
    openPage,
    pressPad,
    setLanguage,
    settled,
    stilled,
    startBrowser,
    startClipServer,
    startServe,
    until,
    untilPlaying,
    watchEvents
} from './harness.mjs';

const LONG_GROUP = 'International Documentary and Natural History Channels of the Northern Hemisphere';
const LONG_NAME = 'The Evening News and Weather Channel of the Northern and Western Regions in High Definition';

let serve;
let browser;
let files;
let media;

const call = (name, args) => serve.ok(name, args);

before(async () => {
    files = mkdtempSync(join(tmpdir(), 'vexa-multi-'));
    serve = await startServe();
    browser = await startBrowser();
    await addTestPad(browser);
    media = await startClipServer(files);
    const lines = [
        '#EXTM3U',
        `#EXTINF:-1 group-title="${LONG_GROUP}",Nature One`,
        'http://127.0.0.1:9/live/nature.ts',
        '#EXTINF:-1 group-title="News",Alpha News',
        'http://127.0.0.1:9/live/alpha.ts',
        `#EXTINF:-1 group-title="News",${LONG_NAME}`,
        'http://127.0.0.1:9/live/long.ts'
    ];
    const playlistId = await loadPlaylist(serve, files, 'Multi', lines);
    await call('settings_set', { key: 'activePlaylistId', value: playlistId });
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    await media?.stop();
    rmSync(files, { recursive: true, force: true });
});

// Channels as the screens hand them over; the clip plays, an ftp address is refused by the
// core at once (so a tile fails without waiting out its retries), and nothing listens on the
// loopback's discard port (so each load of it fails, as a provider's closed port does).
const clipChannel = (id, name) => ({ id, name, streamUrl: `${media.origin}/live/clip.mp4`, playlistId: 0 });
const refusedChannel = (id, name) => ({ id, name, streamUrl: `ftp://127.0.0.1:9/${id}.ts`, playlistId: 0 });
const closedPortChannel = (id, name) => ({ id, name, streamUrl: `http://127.0.0.1:9/live/${id}.ts`, playlistId: 0 });

// Chromium logs the failed answer to a refused load.
const notRefusal = (message) => !message.endsWith('/ipc/player_load)');

// Puts each channel on its tile, in order, and leaves the picker closed.
async function fillTiles(page, channels) {
    await page.locator('.tile[data-tile="0"] .add').waitFor();
    await page.evaluate(async (list) => {
        const multi = window.__vexa_page.multi;
        for (const [index, channel] of list.entries()) {
            if (!channel) continue;
            multi.pickerTarget = index;
            await multi.choose(channel);
        }
        multi.pickerTarget = null;
    }, channels);
}

// Where the ring is: the tile, and the button's part of it (its card's, its top row's, the add
// button) and place among its siblings; "bar" on the screen's top bar.
const ring = (page) =>
    page.evaluate(() => {
        const focused = document.querySelector('.focused');
        if (focused?.closest('.multi > header')) return 'bar';
        const tile = focused?.closest('.tile');
        if (!tile) return focused ? focused.tagName.toLowerCase() : 'none';
        const part = focused.closest('.error') ? 'error' : focused.closest('.actions') ? 'actions' : 'add';
        const siblings = [...focused.parentElement.children].filter((element) => element.matches('[data-focusable]'));
        return `${tile.dataset.tile} ${part} ${part === 'add' ? 0 : siblings.indexOf(focused)}`;
    });

// Moves the pointer onto the element, from off it: the next key press only shows the ring there.
async function pointAt(locator) {
    const box = await locator.boundingBox();
    await locator.page().mouse.move(1, 1);
    await locator.page().mouse.move(box.x + box.width / 2, box.y + box.height / 2);
}

// Whether two boxes share any area.
const overlapping = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

describe('multi-view', () => {
    it("keeps the picker's channel name whole beside a long group, which is cut at its end, in both directions", async () => {
        const page = await openPage(browser, serve.origin, '/multi');
        // Each row: whether its name and its group are cut. A short group beside a long name
        // stays whole; a long one takes at most its share of the row.
        const rows = [
            { name: 'Nature One', nameCut: false, groupCut: true },
            { name: LONG_NAME, nameCut: true, groupCut: false }
        ];
        try {
            for (const language of ['en', 'ar']) {
                await setLanguage(page, language);
                await page.locator('.tile[data-tile="0"] .add').click();
                await page.locator('[role="dialog"] .row', { hasText: 'Nature One' }).waitFor();
                for (const row of rows) {
                    const what = `${language}, ${row.name.slice(0, 20)}`;
                    const shown = await page.locator('[role="dialog"] .row', { hasText: row.name }).evaluate((element) => {
                        const part = (selector) => {
                            const text = element.querySelector(selector);
                            const style = getComputedStyle(text);
                            return {
                                box: text.getBoundingClientRect().toJSON(),
                                cut: text.scrollWidth > text.clientWidth,
                                ellipsis: style.textOverflow === 'ellipsis',
                                direction: style.direction
                            };
                        };
                        return { row: element.getBoundingClientRect().toJSON(), name: part('.name'), group: part('.group') };
                    });
                    assert.ok(shown.name.box.width > 0, `${what}: the channel name has no room`);
                    assert.equal(shown.name.cut, row.nameCut, `${what}: the channel name cut`);
                    assert.equal(shown.group.cut, row.groupCut, `${what}: the group cut`);
                    // Latin names read left to right in an Arabic page too, so a cut one keeps its start.
                    for (const part of [shown.name, shown.group])
                        if (part.cut) assert.ok(part.ellipsis && part.direction === 'ltr', `${what}: not cut at its end with an ellipsis`);
                    assert.ok(!overlapping(shown.name.box, shown.group.box), `${what}: the name and the group overlap`);
                    assert.ok(shown.group.box.left >= shown.row.left - 0.5 && shown.group.box.right <= shown.row.right + 0.5, `${what}: the group leaves its row`);
                }
                await page.keyboard.press('Escape');
                await page.locator('[role="dialog"]').waitFor({ state: 'detached' });
            }
        } finally {
            await setLanguage(page, 'en');
        }
        assert.deepEqual(page.errors, []);
        await page.evaluate(() => window.__vexa_page.multi.close());
        await page.close();
    });

    it("ends a playing tile's long name with an ellipsis before its buttons when they show, in both directions", async () => {
        const page = await openPage(browser, serve.origin, '/multi');
        try {
            await fillTiles(page, [clipChannel(9101, LONG_NAME)]);
            await until('the tile plays', () =>
                page.evaluate(() => {
                    const slot = window.__vexa_page.multi.slots[0];
                    return slot.player !== null && !slot.error;
                })
            );
            for (const language of ['en', 'ar']) {
                await setLanguage(page, language);
                await page.hover('.tile[data-tile="0"]');
                await until(`${language}: the buttons shown`, () =>
                    page.evaluate(() => getComputedStyle(document.querySelector('.tile[data-tile="0"] .actions')).opacity === '1')
                );
                const shown = await page.evaluate(() => {
                    const tile = document.querySelector('.tile[data-tile="0"]');
                    const name = tile.querySelector('.label .name');
                    return {
                        number: tile.querySelector('.label .number').getBoundingClientRect().toJSON(),
                        name: name.getBoundingClientRect().toJSON(),
                        tile: tile.getBoundingClientRect().toJSON(),
                        label: tile.querySelector('.label').getBoundingClientRect().toJSON(),
                        actions: tile.querySelector('.actions').getBoundingClientRect().toJSON(),
                        cut: name.scrollWidth > name.clientWidth,
                        ellipsis: getComputedStyle(name).textOverflow,
                        direction: getComputedStyle(name).direction
                    };
                });
                assert.ok(!overlapping(shown.label, shown.actions), `${language}: the name runs under the buttons`);
                assert.ok(shown.label.left >= shown.tile.left && shown.label.right <= shown.tile.right, `${language}: the name leaves its tile`);
                assert.equal(shown.cut, true, `${language}: the long name is not cut`);
                assert.equal(shown.ellipsis, 'ellipsis', `${language}: the name is cut without an ellipsis`);
                assert.equal(shown.direction, 'ltr', `${language}: the Latin name is not cut at its end`);
                // The tile's number leads in the page's direction, whatever the name's script.
                if (language === 'ar') assert.ok(shown.number.left >= shown.name.right - 0.5, 'ar: the number does not stand at the start');
                else assert.ok(shown.number.right <= shown.name.left + 0.5, 'en: the number does not stand at the start');
                await page.mouse.move(1, 1);
            }
        } finally {
            await setLanguage(page, 'en');
        }
        assert.deepEqual(page.errors, []);
        await page.evaluate(() => window.__vexa_page.multi.close());
        await page.close();
    });

    it("reaches a failed tile's Retry and Change channel by arrows and by the gamepad from the tiles beside and below it", async () => {
        const page = await openPage(browser, serve.origin, '/multi');
        await fillTiles(page, [clipChannel(9201, 'Clip'), refusedChannel(9202, 'Never')]);
        await page.locator('.tile[data-tile="1"] .error button').first().waitFor();
        const PAD = { up: 12, down: 13, left: 14, right: 15 };
        const KEYS = { up: 'ArrowUp', down: 'ArrowDown', left: 'ArrowLeft', right: 'ArrowRight' };
        // Each step: a direction and where the ring is then. The failed tile's buttons are
        // Change channel, Full screen and Close; its card's are Retry and Change channel.
        const steps = [
            ['right', '1 actions 0'],
            ['right', '1 actions 1'],
            ['right', '1 actions 2'],
            ['right', '1 actions 2'],
            ['down', '1 error 1'],
            ['left', '1 error 0'],
            ['up', '1 actions 0'],
            ['down', '1 error 1'],
            ['down', '3 add 0'],
            ['up', '1 error 1'],
            ['left', '1 error 0'],
            ['down', '3 add 0']
        ];
        for (const input of ['keyboard', 'gamepad']) {
            // The pointer on the playing tile's Close: the first press only shows the ring there.
            const close = await page.locator('.tile[data-tile="0"] .actions button:last-child').boundingBox();
            await page.mouse.move(1, 1);
            await page.mouse.move(close.x + close.width / 2, close.y + close.height / 2);
            const press = (direction) => (input === 'keyboard' ? page.keyboard.press(KEYS[direction]) : pressPad(page, PAD[direction]));
            await press('right');
            await until(`${input}: the ring on the playing tile's Close`, async () => (await ring(page)) === '0 actions 2');
            for (const [index, [direction, wanted]] of steps.entries()) {
                await press(direction);
                const at = await ring(page);
                assert.equal(at, wanted, `${input}, step ${index + 1} (${direction})`);
            }
        }
        // Enter on the card's Change channel opens the picker for that screen.
        await page.keyboard.press('ArrowUp');
        assert.equal(await ring(page), '1 error 1');
        await page.keyboard.press('Enter');
        await until('the picker for the failed screen', () => page.evaluate(() => window.__vexa_page.multi.pickerTarget === 1));
        assert.deepEqual(page.errors.filter(notRefusal), []);
        await page.evaluate(() => window.__vexa_page.multi.close());
        await page.close();
    });

    // Making a tile's player can take seconds on a real display. From the pick on the tile shows
    // the channel's name at the start of its top edge in the page's direction, painted (its
    // cover on it) once the tile is a hole over its picture too.
    it("names an opening tile from the pick on, at the start of its top edge, in both directions", async () => {
        const page = await openPage(browser, serve.origin, '/multi');
        const label = () =>
            page.evaluate(() => {
                const tile = document.querySelector('.tile[data-tile="0"]');
                const shown = tile.querySelector('.label');
                if (!shown) return null;
                const box = shown.getBoundingClientRect();
                const edge = tile.getBoundingClientRect();
                const covered = Object.values(window.__vexa_page.holes.covers).some(
                    (cover) => Math.abs(cover.x - box.left) < 1 && Math.abs(cover.y - box.top) < 1 && Math.abs(cover.width - box.width) < 1
                );
                return {
                    name: shown.querySelector('.name').textContent,
                    fromStart: document.dir === 'rtl' ? edge.right - box.right : box.left - edge.left,
                    covered,
                    hole: !!window.__vexa_page.holes.extra['multi:0']
                };
            });
        try {
            for (const language of ['en', 'ar']) {
                await setLanguage(page, language);
                let release;
                const making = new Promise((resolve) => (release = resolve));
                await page.route('**/ipc/player_create', async (route) => {
                    await making;
                    await route.continue();
                });
                const requested = page.waitForRequest('**/ipc/player_create');
                const chosen = page.evaluate(async (channel) => {
                    const multi = window.__vexa_page.multi;
                    multi.pickerTarget = 0;
                    await multi.choose(channel);
                    multi.pickerTarget = null;
                }, clipChannel(9601, 'Opening Channel'));
                await requested;
                // The tile grows in and the picker goes: the label is read where it comes to stand.
                await stilled(page);
                const whileMade = await label();
                release();
                await chosen;
                await page.unroute('**/ipc/player_create');
                await until(`${language}: the tile's hole`, async () => (await label())?.hole);
                for (const [when, shown] of [['while its player is made', whileMade], ['once it is a hole', await label()]]) {
                    const what = `${language}, ${when}`;
                    assert.equal(shown?.name, 'Opening Channel', `${what}: the name`);
                    assert.ok(shown.fromStart >= 0 && shown.fromStart < 16, `${what}: ${shown.fromStart}px from the start edge`);
                    assert.ok(shown.covered, `${what}: not painted over the picture`);
                }
                await page.evaluate(() => window.__vexa_page.multi.closeTile(0));
            }
        } finally {
            await setLanguage(page, 'en');
        }
        assert.deepEqual(page.errors, []);
        await page.evaluate(() => window.__vexa_page.multi.close());
        await page.close();
    });

    // The failed tile sits beside a playing one, under the layout bar's buttons, with an empty
    // tile below each. Its Retry fails again at once (a closed port); the ring stays on it.
    // From there the arrows reach the tile beside, towards the page's start, and the bar above;
    // from a layout button over the failed tile, Down reaches that tile, not the one below it.
    it("keeps the ring on a failed tile's Retry when it fails again, and moves to the tile beside and the bar, in both directions", async () => {
        const page = await openPage(browser, serve.origin, '/multi');
        await page.setViewportSize({ width: 1024, height: 700 });
        const events = [];
        const stopEvents = await watchEvents(serve, 'player://event', events);
        try {
            // The screens the tests before left are offered for restoring, under the bar and
            // across both columns: this test's moves go from the bar to the tiles themselves.
            await page.evaluate(() => {
                window.__vexa_page.multi.restoreOffer = false;
                return window.__vexa_page.multi.setLayout('4');
            });
            await fillTiles(page, [clipChannel(9401, 'Clip'), closedPortChannel(9402, 'Closed')]);
            const failedId = await page.evaluate(() => window.__vexa_page.multi.slots[1].player);
            const failures = () => events.filter((event) => event.player === failedId && event.type === 'end-file' && event.reason === 'error').length;
            const card = page.locator('.tile[data-tile="1"] .error');
            // The card with its error, not connecting.
            const failedCard = () => page.evaluate(() => !window.__vexa_page.multi.slots[1].retrying && !!document.querySelector('.tile[data-tile="1"] .error svg'));
            for (const language of ['en', 'ar']) {
                await setLanguage(page, language);
                await until(`${language}: the failed tile's card`, failedCard, 120_000);
                const start = language === 'ar' ? 'ArrowRight' : 'ArrowLeft';
                const end = language === 'ar' ? 'ArrowLeft' : 'ArrowRight';
                await pointAt(card.locator('button').first());
                await page.keyboard.press('ArrowDown');
                assert.equal(await ring(page), '1 error 0', `${language}: the ring on Retry`);
                const before = failures();
                await page.keyboard.press('Enter');
                await until(`${language}: the retry failed again`, async () => failures() >= before + 2 && (await failedCard()), 120_000);
                // Each step: a key and where the ring is then.
                const steps = [
                    ['(after the retry)', '1 error 0'],
                    [end, '1 error 1'],
                    [end, '1 error 1'],
                    [start, '1 error 0'],
                    [start, '0 actions 2'],
                    [end, '1 actions 0'],
                    ['ArrowUp', 'bar']
                ];
                for (const [index, [key, wanted]] of steps.entries()) {
                    if (index > 0) await page.keyboard.press(key);
                    assert.equal(await ring(page), wanted, `${language}, step ${index + 1} (${key})`);
                }
                // A layout button whose middle lies over the failed tile.
                const over = await page.evaluate(() => {
                    const tile = document.querySelector('.tile[data-tile="1"]').getBoundingClientRect();
                    const buttons = [...document.querySelectorAll('.layouts button')];
                    return buttons.findIndex((button) => {
                        const box = button.getBoundingClientRect();
                        const middle = box.left + box.width / 2;
                        return middle > tile.left + 20 && middle < tile.right - 20;
                    });
                });
                assert.ok(over >= 0, `${language}: no layout button over the failed tile`);
                await pointAt(page.locator('.layouts button').nth(over));
                await page.keyboard.press('ArrowDown');
                assert.equal(await ring(page), 'bar');
                await page.keyboard.press('ArrowDown');
                assert.match(await ring(page), /^1 /, `${language}: Down from the bar passes the failed tile by`);
            }
        } finally {
            stopEvents();
            await setLanguage(page, 'en');
        }
        assert.deepEqual(page.errors, []);
        await page.evaluate(() => window.__vexa_page.multi.close());
        await page.close();
    });

    it("shows no resolution badge of the picture before on the full player's failure card", async () => {
        const page = await openPage(browser, serve.origin, '/live');
        const badges = () => page.evaluate(() => [...document.querySelectorAll('.player-overlay .badges .badge')].map((badge) => badge.textContent.trim()));
        try {
            await page.evaluate((channel) => window.__vexa_page.play({ channel, group: null }), clipChannel(9301, 'Clip'));
            await untilPlaying(page, 'the clip');
            // The clip is 320 × 180.
            await until('the clip\'s badge', async () => (await badges()).includes('SD'));
            await page.evaluate((channel) => window.__vexa_page.play({ channel, group: null }), refusedChannel(9302, 'Never'));
            await page.locator('.player-overlay .error-box').waitFor();
            assert.deepEqual(await badges(), ['LIVE']);
        } finally {
            await page.evaluate(() => window.__vexa_page.player.stop());
        }
        assert.deepEqual(page.errors.filter(notRefusal), []);
        await page.close();
    });
});
