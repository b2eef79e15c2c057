// Keys and focus rings across screens in headless Chromium against the real core, on a small
// imported playlist whose streams point at a closed loopback port but for one film, which
// plays a loopback clip: the pairing-code field's way to Join, the focus after a dialog
// opened with the mouse, the rings of controls drawn over pictures or inside clipping tiles,
// and the full player's volume slider.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { loadPlaylist } from './guide-fixtures.mjs';
import { openPage, SAMPLE_M3U as M3U, shootSizes, startBrowser, startClipServer, startServe, until, untilPlaying } from './harness.mjs';
import { colourDistance, screenPixels } from './pixels.mjs';

let serve;
let browser;
let files;
let media;
let playlistId;

const call = (name, args) => serve.ok(name, args);

before(async () => {
    files = mkdtempSync(join(tmpdir(), 'vexa-keys-'));
    serve = await startServe();
    browser = await startBrowser();
    media = await startClipServer(files);
    const lines = [...M3U.trimEnd().split('\n'), '#EXTINF:-1 group-title="Drama",Clip Film (2022)', `${media.origin}/movie/u/p/104.mp4`];
    playlistId = await loadPlaylist(serve, files, 'Keys', lines);
    await call('settings_set', { key: 'activePlaylistId', value: playlistId });
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    await media?.stop();
    rmSync(files, { recursive: true, force: true });
});

// The element that shows the focus ring, described for a failure message.
const ringed = (page) =>
    page.evaluate(() => {
        const all = [...document.querySelectorAll('.focused')];
        const own = (name) => name !== 'focused' && !name.startsWith('svelte-');
        return all.map((element) => [element.tagName.toLowerCase(), ...[...element.classList].filter(own)].join('.')).join(', ');
    });

describe('keys and focus', () => {
    it('opens the join from the pairing-code field with Enter, and gives the focus back to a mouse-opened dialog\'s opener', async () => {
        const page = await openPage(browser, serve.origin, '/settings?section=sync');
        const field = page.locator('[data-sync="alone"] input.code');
        await field.waitFor();

        // By keys: Enter in the field with a full code asks to join; Escape closes the dialog
        // and the focus is back in the field.
        await field.click();
        await page.keyboard.type('ab12cd');
        await page.keyboard.press('Enter');
        const dialog = page.getByRole('dialog');
        await dialog.waitFor();
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
        assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('code')), true);

        // With the mouse: Join opens the dialog and Cancel closes it; the first key then shows
        // the focus on Join, where it was before the dialog.
        await page.click('[data-sync="alone"] button.join');
        await dialog.waitFor();
        await dialog.getByRole('button', { name: 'Cancel' }).click();
        await dialog.waitFor({ state: 'detached' });
        await page.keyboard.press('ArrowDown');
        await until('a ring', () => ringed(page));
        assert.equal(await ringed(page), 'button.btn.join');
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('gives the focus back to a closed picker\'s tile and draws the ring of an empty tile inside it', async () => {
        const page = await openPage(browser, serve.origin, '/multi');
        const add = page.locator('.tile[data-tile="0"] .add');
        await add.waitFor();
        const box = await add.boundingBox();
        // Just inside the tile's edge, halfway down: where a ring drawn inside it shows.
        const edge = { x: box.x + 1.5, y: box.y + box.height / 2 };
        const clip = { x: box.x, y: box.y, width: 8, height: box.height };
        const settled = () =>
            page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== 'running'));
        await settled();
        const before = (await screenPixels(page, clip)).at(edge.x, edge.y);

        await add.click();
        const dialog = page.getByRole('dialog');
        await dialog.waitFor();
        await dialog.getByRole('button', { name: 'Close' }).click();
        await dialog.waitFor({ state: 'detached' });
        await page.keyboard.press('ArrowDown');
        await until('a ring', () => ringed(page));
        assert.equal(await page.evaluate(() => document.querySelector('.focused')?.closest('.tile')?.dataset.tile), '0');
        // The ring is painted a frame or more after the focus moved, later still on a loaded
        // machine: read until it shows.
        await settled();
        let ring;
        const drawn = async () => {
            ring = (await screenPixels(page, clip)).at(edge.x, edge.y);
            return colourDistance(before, ring) > 60;
        };
        await until('a ring inside the tile', drawn).catch((error) => {
            throw new Error(`${error.message}: ${before} → ${ring}`);
        });
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('rings the play disc of a History card apart from the disc itself', async () => {
        const [movie] = await call('vod_query', {
            query: { playlistId, genre: null, search: 'Second', offset: 0, limit: 1 }
        });
        await call('watch_record', { update: { type: 'VOD', vodId: movie.id, progressMs: 160_000, durationMs: 6_000_000 } });
        const page = await openPage(browser, serve.origin, '/history');
        const disc = page.locator('.history .entry .play').first();
        await disc.waitFor({ state: 'attached' });
        // The first key shows the focus on the card, the next reaches its disc.
        await page.keyboard.press('ArrowDown');
        await until('the card focused', () => page.evaluate(() => !!document.querySelector('.history .poster.focused')));
        await until('the disc shown', () => disc.evaluate((element) => getComputedStyle(element).opacity === '1'));
        const box = await disc.boundingBox();
        const clip = { x: box.x - 10, y: box.y - 10, width: box.width + 20, height: box.height + 20 };
        // A band just outside the disc on its right, on the line through its centre, and a
        // point inside it beside the icon.
        const y = box.y + box.height / 2;
        const band = Array.from({ length: 12 }, (_, i) => box.x + box.width + 0.25 + i * 0.5);
        const unfocused = await screenPixels(page, clip);

        await page.keyboard.press('ArrowDown');
        await until('the disc focused', () => page.evaluate(() => !!document.querySelector('.history .play.focused')));
        await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== 'running'));
        const focused = await screenPixels(page, clip);
        const fill = focused.at(box.x + box.width * 0.2, y);
        // A ring of the disc's own colour only makes the disc look larger: some pixel of the
        // band must both change with the focus and stand apart from the disc in lightness.
        const luma = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;
        const seen = band.map((x) => [unfocused.at(x, y), focused.at(x, y)]);
        assert.ok(
            seen.some(([before, now]) => colourDistance(before, now) > 60 && Math.abs(luma(now) - luma(fill)) > 60),
            `no ring apart from the disc (${fill}): ${JSON.stringify(seen)}`
        );
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('shows the ring at the first Tab in the full player, and reaches its volume slider, whose arrows set the volume', async () => {
        const page = await openPage(browser, serve.origin, '/movies');
        await page.waitForFunction(() => window.__vexa_dev.app.ready);
        // The bars, and the focus in them, stay however slowly a loaded machine answers.
        await page.evaluate(() => window.__vexa_dev.settings.updateSettings({ controlsHideSeconds: 600 }));
        const [movie] = await call('vod_query', {
            query: { playlistId, genre: null, search: 'Clip', offset: 0, limit: 1 }
        });
        // Opened with the mouse, as a click on a poster does.
        await page.mouse.move(400, 300);
        await page.evaluate((item) => window.__vexa_page.play({ vod: item }), movie);
        await until('the full player', () =>
            page.evaluate(() => window.__vexa_page.player.view === 'fullscreen' && !!document.querySelector('.player-overlay'))
        );
        // A failed playback puts the error screen up, whose Retry takes the focus: the walk
        // starts only once the film plays, and a failure says so with the player's text.
        await untilPlaying(page, 'the film');
        await page.keyboard.press('Tab');
        await until('a ring at the first Tab', () =>
            page.evaluate(() => !!document.querySelector('.player-overlay .focused'))
        );

        const slider = '.player-overlay input[type="range"]';
        for (let presses = 0; presses < 40; presses++) {
            if (await page.evaluate((selector) => document.querySelector(selector)?.classList.contains('focused'), slider)) break;
            await page.keyboard.press('Tab');
        }
        const failed = await page.evaluate(() => window.__vexa_page.player.loadError);
        assert.equal(await ringed(page), 'input', `Tab reaches the volume slider${failed ? ` (playback failed: ${failed})` : ''}`);
        const volume = () => page.evaluate(() => window.__vexa_page.player.volume);
        const seeks = [];
        page.on('request', (request) => {
            if (request.url().endsWith('/ipc/player_command') && request.postDataJSON().args?.[0] === 'seek')
                seeks.push(request.postDataJSON().args);
        });
        // The keys go where the browser's focus is: on the slider the ring is on.
        await until('the keyboard focus on the volume slider', () =>
            page.evaluate((selector) => document.activeElement === document.querySelector(selector), slider)
        );
        // What the page holds when a wait fails: where the focus and the ring are, the volume
        // and the player's state, and any seek the arrows asked for.
        const state = () =>
            page.evaluate(() => {
                const active = document.activeElement;
                const player = window.__vexa_page.player;
                return JSON.stringify({
                    focus: active ? `${active.tagName.toLowerCase()}.${[...active.classList].join('.')}` : null,
                    ring: [...document.querySelectorAll('.focused')].map((element) => element.tagName.toLowerCase()),
                    volume: player.volume,
                    loadError: player.loadError,
                    paused: player.paused
                });
            });
        const untilVolume = async (what, wanted) => {
            try {
                await until(what, async () => (await volume()) === wanted);
            } catch (error) {
                throw new Error(`${error.message}: ${wanted} wanted; ${await state()}; seeks ${JSON.stringify(seeks)}`);
            }
        };
        const start = await volume();
        await page.keyboard.press('ArrowLeft');
        await untilVolume('a lower volume', start - 5);
        await page.keyboard.press('ArrowRight');
        await page.keyboard.press('ArrowRight');
        await untilVolume('a higher volume', start + 5);
        assert.deepEqual(seeks, [], 'the arrows on the slider do not skip');
        await page.evaluate(() => window.__vexa_page.player.stop());
        await until('the player closed', () => page.evaluate(() => window.__vexa_page.player.view === 'hidden'));
        await page.evaluate(() => window.__vexa_dev.settings.updateSettings({ controlsHideSeconds: 3.5 }));
        await page.close();
    });

    it('names the multi-view mute button in the page language and reaches its volume slider, whose arrows set the volume', async () => {
        const page = await openPage(browser, serve.origin, '/multi');
        const slider = '.audio input[type="range"]';
        await page.waitForSelector(slider);
        const volume = () => page.evaluate(() => window.__vexa_page.multi.volume);
        const sliderFocused = () => page.evaluate((selector) => document.querySelector(selector).classList.contains('focused'), slider);
        try {
            for (const [language, forward, muteLabel] of [
                ['en', 'ArrowRight', 'Mute'],
                ['ar', 'ArrowLeft', 'كتم الصوت']
            ]) {
                await page.evaluate((id) => window.__vexa_dev.settings.updateSettings({ language: id }), language);
                await page.waitForFunction((id) => document.documentElement.lang === id, language);
                assert.equal(await page.getAttribute('.audio button', 'aria-label'), muteLabel, `${language}: the mute button`);
                // Along the header towards where its line ends, the slider comes last.
                await page.mouse.move(1, 1);
                for (let presses = 0; presses < 30 && !(await sliderFocused()); presses++) await page.keyboard.press(forward);
                assert.equal(await ringed(page), 'input', `${language}: the arrows reach the volume slider`);
                // From 100, so that both directions have room; the slider fills towards where
                // the line ends.
                await page.evaluate(() => window.__vexa_page.multi.setVolume(100));
                await page.keyboard.press(forward);
                await until(`${language}: a higher volume`, async () => (await volume()) === 105);
                const backward = forward === 'ArrowRight' ? 'ArrowLeft' : 'ArrowRight';
                await page.keyboard.press(backward);
                await page.keyboard.press(backward);
                await until(`${language}: a lower volume`, async () => (await volume()) === 95);
            }
        } finally {
            await page.evaluate(() => window.__vexa_dev.settings.updateSettings({ language: 'en' }));
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });
    it("reaches a playing tile's buttons and a failed tile's by keys, shows them, and Enter presses them", async () => {
        const page = await openPage(browser, serve.origin, '/multi');
        await page.locator('.tile[data-tile="0"] .add').waitFor();
        await page.evaluate(async ({ clip }) => {
            const multi = window.__vexa_page.multi;
            multi.pickerTarget = 0;
            await multi.choose({ id: 9001, name: 'Clip', streamUrl: clip, playlistId: 0 });
            multi.pickerTarget = 1;
            await multi.choose({ id: 9002, name: 'Dead', streamUrl: 'http://127.0.0.1:9/dead.ts', playlistId: 0 });
            // Choosing moves the picker on to the next empty tile: it is closed here.
            multi.pickerTarget = null;
        }, { clip: `${media.origin}/movie/u/p/104.mp4` });
        await page.locator('.tile[data-tile="1"] .error button').first().waitFor();
        // Tab takes the focus into the screen; then each arrow points from the ring towards the
        // wanted button, up or down first, and sideways from a stop the walk has been on before
        // (the focus model moves within a column's beam, so straight lines can go round).
        const walkTo = async (selector) => {
            const visits = new Map();
            for (let step = 0; step < 40; step++) {
                const where = await page.evaluate((wanted) => {
                    const focused = document.querySelector('.focused');
                    const target = document.querySelector(wanted);
                    if (!focused || !target) return { missing: !target };
                    if (focused === target) return { there: true };
                    if (!focused.closest('main.content')) return { outside: true };
                    const box = focused.getBoundingClientRect();
                    const goal = target.getBoundingClientRect();
                    return {
                        at: `${box.left},${box.top}`,
                        dx: goal.left + goal.width / 2 - (box.left + box.width / 2),
                        dy: goal.top + goal.height / 2 - (box.top + box.height / 2)
                    };
                }, selector);
                if (where.there) return;
                if (where.missing) throw new Error(`no ${selector}`);
                let key = 'ArrowDown';
                if (where.outside) key = 'Tab';
                else if (where.at !== undefined) {
                    const seen = visits.get(where.at) ?? 0;
                    visits.set(where.at, seen + 1);
                    const vertical = Math.abs(where.dy) > 8 && (seen % 2 === 0 || Math.abs(where.dx) <= 8);
                    if (vertical) key = where.dy > 0 ? 'ArrowDown' : 'ArrowUp';
                    else key = where.dx > 0 ? 'ArrowRight' : 'ArrowLeft';
                }
                await page.keyboard.press(key);
            }
            throw new Error(`${selector} not reached by keys; the ring is on ${await ringed(page)}`);
        };
        await walkTo('.tile[data-tile="1"] .error button');
        await walkTo('.tile[data-tile="0"] .actions button:last-child');
        // The focused tile's buttons show, as under the pointer.
        await until('the buttons shown', () =>
            page.evaluate(() => getComputedStyle(document.querySelector('.tile[data-tile="0"] .actions')).opacity === '1')
        );
        await page.keyboard.press('Enter');
        await until('the tile closed', () => page.evaluate(() => window.__vexa_page.multi.slots[0].channel === null));
        assert.deepEqual(page.errors, []);
        await page.evaluate(() => window.__vexa_page.multi.close());
        await page.close();
    });
});

describe('keys behind a dialog', () => {
    // The keys a user might type with the focus on a dialog's controls rather than in its field.
    const TYPED = [' ', 'k', 'm', 'f', 'a', '+', '-', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'z', 'x', 'j', 'l', 'c', 'i', 'n', '<', '>'];
    const playerState = (page) =>
        page.evaluate(() => {
            const player = window.__vexa_page.player;
            return { paused: player.paused, mute: player.mute, volume: player.volume, aspect: player.aspect, view: player.view, fullscreen: player.isFullscreenWindow, subDelay: player.subDelay, speed: player.speed };
        });
    // What the keys would send from now on: player commands (a seek, say), the properties the
    // keys set, and the window's fullscreen. A marker the test sends after the keys shows,
    // once seen, that the page has sent all the keys made it send (in the order it sent them).
    const KEY_PROPERTIES = ['pause', 'mute', 'volume', 'speed', 'sub-delay', 'sid', 'video-aspect-override', 'video-zoom', 'keepaspect'];
    const watchSent = (page) => {
        const sent = [];
        page.on('request', (request) => {
            const name = decodeURIComponent(/\/ipc\/([^?]+)$/.exec(request.url())?.[1] ?? '');
            const body = request.postDataJSON() ?? {};
            if (name === 'player_command' || name.startsWith('plugin:window|set_fullscreen')) sent.push({ name, ...body });
            else if (name === 'player_set_property' && KEY_PROPERTIES.includes(body.name)) sent.push({ name, ...body });
        });
        return async () => {
            await page.evaluate(() => window.__vexa_page.player.setSpeed(window.__vexa_page.player.speed));
            await until('the marker sent', () => sent.some((body) => body.name === 'speed'));
            return sent.slice(0, sent.findIndex((body) => body.name === 'speed'));
        };
    };
    const playClip = async (page) => {
        const [movie] = await call('vod_query', { query: { playlistId, genre: null, search: 'Clip', offset: 0, limit: 1 } });
        await page.evaluate((item) => window.__vexa_page.play({ vod: item }), movie);
        await untilPlaying(page, 'the film');
    };

    it('leaves a mini player playing while Add playlist is open, and shows a paused one as paused', async () => {
        const page = await openPage(browser, serve.origin, '/playlists');
        await page.waitForFunction(() => window.__vexa_dev.app.ready);
        try {
            await playClip(page);
            await page.evaluate(() => window.__vexa_page.player.minimize());
            await until('the mini player', () => page.evaluate(() => window.__vexa_page.player.view === 'mini'));
            await page.click('.playlists .add');
            await page.waitForSelector('[role="dialog"] input[type="text"]');
            // The focus on the dialog's title, out of its field.
            await page.click('[role="dialog"] header h2');
            await until('the focus out of the field', () => page.evaluate(() => document.activeElement?.tagName !== 'INPUT'));
            const before = await playerState(page);
            const sent = watchSent(page);
            for (const key of TYPED) await page.keyboard.press(key);
            assert.deepEqual(await sent(), [], 'nothing sent to the player');
            assert.deepEqual(await playerState(page), before, 'the player as it was');
            await page.click('[role="dialog"] footer button:has-text("Cancel")');
            await page.waitForSelector('[role="dialog"]', { state: 'detached' });

            // Paused, with the pointer away: the mini player says so without a hover (its other
            // controls stay hidden, clear of the subtitles).
            await page.mouse.move(5, 5);
            await page.evaluate(() => window.__vexa_page.player.togglePause());
            await until('paused', () => page.evaluate(() => window.__vexa_page.player.paused));
            const mini = '.player-overlay.view-mini';
            await until('the paused sign shown', () =>
                page.evaluate((selector) => {
                    const overlay = document.querySelector(selector);
                    const sign = overlay?.querySelector('.big-play');
                    if (!sign) return false;
                    const box = overlay.getBoundingClientRect();
                    const at = sign.getBoundingClientRect();
                    const inside = at.left >= box.left && at.right <= box.right && at.top >= box.top && at.bottom <= box.bottom;
                    return inside && getComputedStyle(sign).opacity === '1' && getComputedStyle(sign).visibility === 'visible';
                }, mini)
            );
            assert.equal(await page.getAttribute(`${mini} .compact-row .play-pause`, 'aria-label'), 'Play');
            assert.equal(await page.evaluate((selector) => getComputedStyle(document.querySelector(`${selector} .compact`)).opacity, mini), '0');
            await shootSizes(page, 'mini-paused', async () => {
                await page.mouse.move(5, 5);
                await new Promise((resolve) => setTimeout(resolve, 400));
            });
            await page.click(`${mini} .big-play`);
            await until('playing again', () => page.evaluate(() => !window.__vexa_page.player.paused));
            assert.equal(await page.getAttribute(`${mini} .compact-row .play-pause`, 'aria-label'), 'Pause');
            await page.mouse.move(5, 5);
            await until('the controls gone without a hover', () =>
                page.evaluate((selector) => getComputedStyle(document.querySelector(`${selector} .compact`)).opacity === '0', mini)
            );
        } finally {
            await page.evaluate(() => window.__vexa_page.player.stop());
            await until('the player closed', () => page.evaluate(() => window.__vexa_page.player.view === 'hidden'));
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('leaves the full player and multi-view alone while a dialog is open over them', async () => {
        const page = await openPage(browser, serve.origin, '/movies');
        await page.waitForFunction(() => window.__vexa_dev.app.ready);
        try {
            await playClip(page);
            await until('the full player', () => page.evaluate(() => window.__vexa_page.player.view === 'fullscreen'));
            await page.evaluate(() => window.__vexa_dev.openDialog({ title: 'Sample' }));
            await page.waitForSelector('#dev-dialog-body-button');
            await page.focus('#dev-dialog-body-button');
            const before = await playerState(page);
            const sent = watchSent(page);
            for (const key of TYPED) await page.keyboard.press(key);
            assert.deepEqual(await sent(), [], 'nothing sent to the full player');
            assert.deepEqual(await playerState(page), before, 'the full player as it was');
            assert.equal(await page.evaluate(() => window.__vexa_dev.dialogOpen()), true, 'the dialog still open');
            await page.click('#dev-dialog-cancel');
        } finally {
            await page.evaluate(() => window.__vexa_page.player.stop());
            await until('the player closed', () => page.evaluate(() => window.__vexa_page.player.view === 'hidden'));
        }

        await page.goto(`${serve.origin}/multi`);
        await page.waitForSelector('.audio button');
        const mute = () => page.evaluate(() => window.__vexa_page.multi.mute);
        const muted = await mute();
        await page.evaluate(() => window.__vexa_dev.openDialog({ title: 'Sample' }));
        await page.focus('#dev-dialog-body-button');
        await page.keyboard.press('m');
        await page.keyboard.press('M');
        await page.keyboard.press('1');
        assert.equal(await mute(), muted, 'multi-view keeps its sound');
        await page.click('#dev-dialog-cancel');
        // With the dialog closed, M is multi-view's again.
        await page.keyboard.press('m');
        await until('muted by M', async () => (await mute()) === !muted);
        await page.keyboard.press('m');
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});

