// The multi-view screen in headless Chromium against the real core, on a small imported
// playlist with a long group name, and a loopback clip for the tiles that play: the picker's
// rows and a playing tile's long name beside its buttons.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { loadPlaylist } from './guide-fixtures.mjs';
import { openPage, setLanguage, startBrowser, startClipServer, startServe, until } from './harness.mjs';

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

// A channel as the screens hand it over, whose stream is the clip.
const clipChannel = (id, name) => ({ id, name, streamUrl: `${media.origin}/live/clip.mp4`, playlistId: 0 });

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
                    const name = tile.querySelector('.label span');
                    return {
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
                await page.mouse.move(1, 1);
            }
        } finally {
            await setLanguage(page, 'en');
        }
        assert.deepEqual(page.errors, []);
        await page.evaluate(() => window.__vexa_page.multi.close());
        await page.close();
    });
});
