// The Playlists screen and the loading panel in headless Chromium against the real core;
// playlist addresses are answered by a loopback HTTP server whose answers the tests hold
// back, fail or serve, and an Xtream login by the fake panel (vexa_fake_xtream).
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startFakeProgram } from './fake-program.mjs';
import { openPage, SAMPLE_M3U as M3U, setLanguage, shootSizes, startBrowser, startServe, until, watchTexts } from './harness.mjs';

let serve;
let browser;
let fake;
let panel;
let origin;
let files;
// The usual playlist of a live service: the sample's channels alone.
const CHANNELS_M3U = M3U.split('\n').slice(0, 7).join('\n') + '\n';
// Requests of /held wait here until the test releases them.
const held = [];
let failFirst = 0;

function release() {
    for (const response of held.splice(0)) response.end(M3U.slice(20));
}

before(async () => {
    fake = createServer((request, response) => {
        if (request.url.startsWith('/held')) {
            response.writeHead(200, { 'Content-Type': 'audio/x-mpegurl', 'Content-Length': Buffer.byteLength(M3U) });
            response.write(M3U.slice(0, 20));
            held.push(response);
        } else if (request.url === '/flaky.m3u' && failFirst > 0) {
            failFirst--;
            response.writeHead(503).end();
        } else if (request.url === '/list.m3u' || request.url === '/flaky.m3u') {
            response.writeHead(200, { 'Content-Type': 'audio/x-mpegurl' }).end(M3U);
        } else if (request.url === '/channels.m3u') {
            response.writeHead(200, { 'Content-Type': 'audio/x-mpegurl' }).end(CHANNELS_M3U);
        } else {
            response.writeHead(404).end();
        }
    });
    await new Promise((resolve) => fake.listen(0, '127.0.0.1', resolve));
    origin = `http://127.0.0.1:${fake.address().port}`;
    files = mkdtempSync(join(tmpdir(), 'vexa-m3u-'));
    writeFileSync(join(files, 'local.m3u'), M3U);
    panel = await startFakeProgram('vexa_fake_xtream', 'VEXA_FAKE_XTREAM');
    serve = await startServe();
    browser = await startBrowser();
});

after(async () => {
    release();
    await browser?.stop();
    await serve?.stop();
    await panel?.stop();
    await new Promise((resolve) => fake?.close(resolve));
    rmSync(files, { recursive: true, force: true });
});

async function openPlaylists() {
    const page = await openPage(browser, serve.origin, '/playlists');
    await page.waitForSelector('.playlists .add');
    return page;
}

// Adds an M3U playlist through the form (its type chip named as the page's language names
// it); the loading panel opens for it.
async function addByAddress(page, name, url, chip = 'M3U URL') {
    await page.click('.playlists .add');
    await page.fill('.form .field input >> nth=0', name);
    await page.click(`.chips .chip:has-text("${chip}")`);
    await page.fill('input[name=url]', url);
    await page.click('footer .save');
}

const panelText = (page) => page.$eval('.panel', (element) => element.innerText);
const library = async () => (await serve.call('playlists_list')).answer;

describe('playlists', () => {
    it('marks each field a save finds wrong, says why beside it and gives it the focus, after a passing login test too', async () => {
        const page = await openPlaylists();
        const before = (await library()).length;
        // What the form shows of each field it marked, and where the focus is.
        const marks = () =>
            page.$eval('.dialog .form', (form) => ({
                marked: [...form.querySelectorAll('[aria-invalid="true"]')].map((input) => {
                    const why = document.getElementById(input.getAttribute('aria-describedby') ?? '');
                    return { field: input.dataset.field, why: why?.textContent.trim() ?? null, border: getComputedStyle(input).borderTopColor };
                }),
                focused: document.activeElement?.dataset?.field ?? null
            }));
        const danger = await page.evaluate(() => {
            const probe = document.createElement('span');
            probe.style.color = 'var(--danger)';
            document.body.append(probe);
            const colour = getComputedStyle(probe).color;
            probe.remove();
            return colour;
        });
        const expectMarks = async (what, fields, focused) => {
            await until(`${what}: the marks`, async () => (await marks()).marked.length === fields.length);
            const shown = await marks();
            assert.deepEqual(shown.marked.map(({ field, why }) => [field, why]), fields, what);
            for (const { field, border } of shown.marked) assert.equal(border, danger, `${what}: the border of ${field}`);
            assert.equal(shown.focused, focused, `${what}: the focus`);
        };
        const { origin: server, username, password } = panel.ready;
        try {
            await page.click('.playlists .add');
            await page.fill('input[name=server]', server);
            await page.fill('input[name=username]', username);
            await page.fill('input[name=password]', password);
            await page.click('footer .testbutton');
            await page.waitForSelector('.dialog .form .test.good');
            // Save with no name, the focus on the Save button.
            await page.click('footer .save');
            await expectMarks('no name', [['name', 'Give the playlist a name']], 'name');
            await shootSizes(page, 'form-name-en');
            // Typing a name takes its mark away at once.
            await page.keyboard.type('Panel');
            await expectMarks('a name typed', [], 'name');
            await page.fill('input[name=password]', '');
            await page.fill('input[name=username]', '  ');
            await page.click('footer .save');
            await expectMarks('no user name nor password', [['username', 'Enter the username'], ['password', 'Enter the password']], 'username');
            // An M3U form asks for its address; a PIN of two digits is refused beside it too. The
            // panel's test result is the Xtream form's alone.
            await page.click('.chips .chip:has-text("M3U URL")');
            assert.equal(await page.$('.dialog .form .test'), null, 'the Xtream test result in the M3U form');
            await page.fill('input[name=pin]', '12');
            await page.click('footer .save');
            await expectMarks('no address, a short PIN', [['url', 'Enter the playlist URL'], ['pin', 'The PIN must be 4 to 6 digits']], 'url');
            for (const language of ['fr', 'ar']) {
                await setLanguage(page, language);
                await shootSizes(page, `form-url-${language}`);
            }
            await setLanguage(page, 'en');
            // Enter on the Save button with the keyboard: the same, and the focus comes back to the field.
            await page.fill('input[name=url]', `${origin}/list.m3u`);
            await page.focus('footer .save');
            await page.keyboard.press('Enter');
            await expectMarks('a short PIN', [['pin', 'The PIN must be 4 to 6 digits']], 'pin');
            assert.equal((await library()).length, before, 'nothing was saved');
            await page.click('footer button:has-text("Cancel")');
            await page.waitForSelector('.dialog .form', { state: 'detached' });
        } finally {
            await setLanguage(page, 'en');
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('adds by address and shows the steps, percentages, retry line and the result', async () => {
        const page = await openPlaylists();
        await addByAddress(page, 'Held', `${origin}/held`);
        await page.waitForSelector('.panel');
        // The download is under way and held: its step runs, the bar stands at a third of one step.
        await until('the download step', async () =>
            page.$eval('.panel .step.now .label', (element) => element.textContent).catch(() => null)
        );
        assert.equal(await page.$eval('.panel .step.now .label', (e) => e.textContent), 'Downloading the playlist');
        assert.equal(await page.$eval('.panel .fill', (e) => e.style.width), '11%');
        assert.match(await panelText(page), /Setting up Held/);
        // A card of the playlist shows the same load.
        assert.equal(await page.$eval('.card .caption', (e) => e.textContent), 'Downloading the playlist');

        release();
        await page.waitForSelector('.panel .badge-icon.good');
        const text = await panelText(page);
        assert.match(text, /Your playlist is ready/);
        assert.match(text, /3 channels · 3 movies · 1 series/);
        assert.equal(await page.$eval('.panel .fill', (e) => e.style.width), '100%');
        assert.equal((await page.$$('.panel .step.done')).length, 3);
        // A first load waits for the user's choice.
        await page.click('.panel footer button:has-text("Start watching")');
        await page.waitForSelector('.panel', { state: 'detached' });
        await page.goto(`${serve.origin}/playlists`);
        await page.waitForSelector('.card.active');
        assert.match(await page.$eval('.card.active .line', (e) => e.textContent.replace(/[\u2068\u2069]/g, '')), /M3U URL · 3 channels · Updated just now/);

        // A failing server is retried, and the panel says so.
        // The retry line stands only for the pause before the next try, which a loaded machine
        // can spend before a second look: every text it showed is collected as it comes.
        failFirst = 1;
        const retries = await watchTexts(page, '.panel .retry');
        await addByAddress(page, 'Flaky', `${origin}/flaky.m3u`);
        await until('the retry line', async () => (await retries()).length > 0);
        for (const text of await retries()) assert.match(text, /^Retrying \([23]\/3\)\.\.\.$/);
        await page.waitForSelector('.panel .badge-icon.good');
        await page.click('.panel footer button:has-text("Start watching")');
        await page.waitForSelector('.panel', { state: 'detached' });
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('starts watching a new playlist in use: Home where it has films and series, else Live TV', async () => {
        // Another playlist in use while the new one loads: the way in takes the new one.
        const inUse = (await library()).find((playlist) => playlist.name === 'Held');
        const cases = [
            { language: 'en', size: { width: 1280, height: 800 }, url: '/list.m3u', path: '/', shows: '.home .poster-row' },
            { language: 'en', size: { width: 1024, height: 700 }, url: '/channels.m3u', path: '/live', shows: '.live .channel:has-text("Alpha News")' },
            { language: 'fr', size: { width: 1280, height: 800 }, url: '/list.m3u', path: '/', shows: '.home .poster-row' },
            { language: 'fr', size: { width: 1024, height: 700 }, url: '/channels.m3u', path: '/live', shows: '.live .channel:has-text("Alpha News")' }
        ];
        const TEXTS = {
            en: { chip: 'M3U URL', start: 'Start watching' },
            fr: { chip: 'URL M3U', start: 'Commencer à regarder' }
        };
        const page = await openPlaylists();
        await page.waitForFunction(() => window.__vexa_page.app.ready);
        const activeBefore = await page.evaluate(() => window.__vexa_page.app.activeId);
        try {
            for (const [index, { language, size, url, path, shows }] of cases.entries()) {
                const name = `Way in ${index + 1}`;
                const what = `${language} ${size.width}×${size.height} ${url}`;
                await page.setViewportSize(size);
                await page.evaluate((id) => window.__vexa_dev.settings.updateSettings({ language: id }), language);
                await page.waitForFunction((id) => document.documentElement.lang === id, language);
                await addByAddress(page, name, `${origin}${url}`, TEXTS[language].chip);
                await page.waitForSelector('.panel .badge-icon.good');
                await page.evaluate((id) => window.__vexa_page.app.setActive(id), inUse.id);
                await page.click(`.panel footer button:has-text("${TEXTS[language].start}")`);
                await page.waitForURL((address) => address.pathname === path, { timeout: 20_000 }).catch(() =>
                    assert.fail(`${what}: still on ${page.url()}`)
                );
                assert.equal(await page.evaluate(() => window.__vexa_page.app.active?.name), name, what);
                await page.waitForSelector(shows);
                await page.goto(`${serve.origin}/playlists`);
                await page.waitForSelector('.playlists .add');
            }
        } finally {
            await page.evaluate(() => window.__vexa_dev.settings.updateSettings({ language: 'en' }));
            await page.evaluate((id) => window.__vexa_page.app.setActive(id), activeBefore);
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('counts channels, movies and series by the language’s plural rules', async () => {
        const page = await openPlaylists();
        await page.waitForFunction(() => window.__vexa_page?.app?.ready === true);
        await page.evaluate(() => window.__vexa_page.settings.updateSettings({ language: 'fr' }));
        await page.click('.card.active button[title="Actualiser"]');
        await page.waitForSelector('.panel .badge-icon.good');
        // One series, which French writes in the singular.
        assert.match(await panelText(page), /3 chaînes · 3 films · 1 série\b/);
        await page.waitForSelector('.panel', { state: 'detached' });
        await page.evaluate(() => window.__vexa_page.settings.updateSettings({ language: 'ar' }));
        // Three to ten take the plural in Arabic. Each part keeps its own reading order, so
        // that the number doesn't join "M3U" of the part before it.
        await until('the Arabic card', async () =>
            (await page.$eval('.card.active .line', (e) => e.textContent)).includes('\u20683 قنوات\u2069')
        );
        assert.match(await page.$eval('.card.active .line', (e) => e.textContent), /^\u2068رابط M3U\u2069 · \u2068/);
        await page.evaluate(() => window.__vexa_page.settings.updateSettings({ language: 'en' }));
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('shows why a load failed and leaves the library as it was', async () => {
        const page = await openPlaylists();
        const before = await library();
        const cases = [
            ['Missing', `${origin}/missing.m3u`, 'Playlist not found. Check the URL.'],
            ['Refused', 'http://127.0.0.1:1/list.m3u', 'Connection refused. The server may be down or the URL is wrong.'],
            ['Bad', 'http://exa mple/list.m3u', null]
        ];
        for (const [name, url, message] of cases) {
            await addByAddress(page, name, url);
            await page.waitForSelector('.panel .badge-icon.bad', { timeout: 90_000 });
            const state = (await serve.call('sync_state')).answer;
            assert.equal(state.status, 'error');
            if (message) assert.equal(state.message, message);
            assert.ok(state.message.length > 0);
            assert.match(await panelText(page), /The playlist couldn't be loaded/);
            // The core's sentence, its value kept in its own direction (marks that show nothing).
            assert.equal(await page.$eval('.panel .message', (e) => e.textContent.replace(/[\u2066-\u2069]/g, '')), state.message);
            await page.click('.panel footer button:has-text("Close")');
            await page.waitForSelector('.panel', { state: 'detached' });
        }
        // The failed playlists stay, unloaded and empty; the ones loaded before keep their channels.
        const after = await library();
        for (const playlist of before) {
            const now = after.find((item) => item.id === playlist.id);
            assert.equal(now.channelCount, playlist.channelCount);
            assert.equal(now.lastSynced, playlist.lastSynced);
        }
        for (const playlist of after.filter((item) => !before.some((old) => old.id === item.id))) {
            assert.equal(playlist.lastSynced, null);
            assert.equal((await serve.call('channels_count', { playlistId: playlist.id, group: null })).answer, 0);
        }

        // Mending the address through Edit loads it; Delete asks first and removes it.
        const bad = page.locator('.card', { hasText: 'Bad' });
        await bad.getByRole('button', { name: 'Edit' }).click();
        assert.equal(await page.inputValue('.form .field input >> nth=0'), 'Bad');
        await page.fill('input[name=url]', `${origin}/list.m3u`);
        await page.click('footer .save');
        await page.waitForSelector('.panel .badge-icon.good');
        await page.click('.panel footer button:has-text("Start watching")');
        await page.waitForURL((url) => url.pathname === '/');
        await page.goto(`${serve.origin}/playlists`);
        await page.locator('.card', { hasText: 'Missing' }).getByRole('button', { name: 'Delete' }).click();
        assert.match(await page.$eval('[role=dialog]', (e) => e.innerText), /Delete "Missing"\? Favourites and history/);
        await page.click('[role=dialog] button.danger');
        await until('the deletion', async () => !(await library()).some((playlist) => playlist.name === 'Missing'));
        await page.waitForSelector('.card:has-text("Missing")', { state: 'detached' });
        await page.close();
    });

    it('adds a file, queues a second load behind the running one, and stops a load', async () => {
        // A loaded playlist in use, so that opening the page loads nothing.
        const loaded = (await library()).find((playlist) => playlist.name === 'Held');
        await serve.call('settings_set', { key: 'activePlaylistId', value: loaded.id });
        const page = await openPlaylists();
        await page.route('**/ipc/plugin%3Adialog%7Copen', (route) =>
            route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(join(files, 'local.m3u')) })
        );
        // The login test of an Xtream form shows the account, or why it failed, in the form.
        let login = { status: 200, body: { user_info: { status: 'Active', exp_date: 1893456000, max_connections: 2 } } };
        await page.route('**/ipc/xtream_test', (route) =>
            route.fulfill({ status: login.status, contentType: 'application/json', body: JSON.stringify(login.body) })
        );
        await page.click('.playlists .add');
        await page.fill('input[name=server]', 'http://127.0.0.1:9');
        await page.click('footer .testbutton');
        // The line is gone while a test runs: null then.
        const line = () =>
            page.evaluate(() => {
                const element = document.querySelector('.form .test');
                return element ? [element.className.includes('good'), element.textContent] : null;
            });
        assert.deepEqual(await until('the test line', line), [
            true,
            `OK · status Active · expires ${new Intl.DateTimeFormat('en', { day: 'numeric', month: 'short', year: 'numeric' }).format(1893456000000)} · 2 connections`
        ]);
        login = { status: 400, body: { message: 'Login failed. Check your username and password.' } };
        await page.click('footer .testbutton');
        await until('the failed test', async () => (await line())?.[0] === false);
        assert.equal((await line())[1], 'Login failed. Check your username and password.');
        await page.click('footer button:has-text("Cancel")');

        // A load runs meanwhile; the panel steps aside for it.
        const other = (await serve.call('playlist_add', { playlist: { name: 'Second held', type: 'M3U', url: `${origin}/held2` } })).answer;
        assert.equal((await serve.call('sync_start', { playlistId: other })).answer, true);
        await until('the held request', () => held.length === 1);
        await page.click('.panel footer button:has-text("Continue in background")');
        await page.waitForSelector('.pill');

        // By file: the form takes the imported copy's path; saving cannot start its load yet.
        await page.click('.playlists .add');
        await page.fill('.form .field input >> nth=0', 'From file');
        await page.click('.chips .chip:has-text("M3U URL")');
        await page.click('.form .choose');
        await until('the imported path', async () => (await page.inputValue('input[name=url]')).endsWith('.m3u'));
        assert.notEqual(await page.inputValue('input[name=url]'), join(files, 'local.m3u'));
        await page.click('footer .save');
        await page.waitForSelector('.form', { state: 'detached' });
        // Opening it queues it behind the running load.
        const card = page.locator('.card', { hasText: 'From file' });
        await card.locator('button.open').click();
        await page.waitForSelector('.toast:has-text("From file will load next, after the playlist loading now.")');

        release();
        // The held load ends, the queued one runs and, as it was asked to open, the page goes home.
        await until('the queued load', async () => (await library()).find((p) => p.name === 'From file').lastSynced);
        await page.waitForURL((url) => url.pathname === '/');
        assert.equal(await page.evaluate(() => window.__vexa_dev.app.active?.name), 'From file');

        // Stop: the panel closes at once, says so, and the core's load ends without loading.
        await page.goto(`${serve.origin}/playlists`);
        await page.waitForSelector('.playlists .add');
        await addByAddress(page, 'Stopped', `${origin}/held3`);
        await page.waitForSelector('.panel footer button:has-text("Stop")');
        await until('the held request', () => held.length === 1);
        await page.click('.panel footer button:has-text("Stop")');
        await page.waitForSelector('.toast:has-text("Stopped loading Stopped.")');
        await until('the load to end', async () => (await serve.call('sync_state')).answer.status !== 'syncing');
        assert.equal(await page.$('.panel, .pill'), null);
        assert.equal((await library()).find((p) => p.name === 'Stopped').lastSynced, null);
        release();
        await page.close();
    });

    it('stands the loading bar above the full player bottom bar while the bars show, and back down after, in the window corner', async () => {
        // A loaded playlist in use, so that opening the page loads nothing.
        const path = (await serve.call('playlist_import_file', { path: join(files, 'local.m3u') })).answer;
        const loaded = (await serve.call('playlist_add', { playlist: { name: 'Watched', type: 'M3U', url: path } })).answer;
        assert.equal((await serve.call('sync_start', { playlistId: loaded })).answer, true);
        await until('the import', async () => (await serve.call('sync_state')).answer.status === 'done');
        await serve.call('settings_set', { key: 'activePlaylistId', value: loaded });
        const page = await openPlaylists();
        // The bars stay until the test hides them, however slow the machine.
        await page.evaluate(() => window.__vexa_dev.settings.updateSettings({ controlsHideSeconds: 3600 }));
        await page.evaluate(() => window.__vexa_page.play({ url: 'http://127.0.0.1:9/live/bars.ts', title: 'Bars' }));
        await until('the full player', () => page.evaluate(() => window.__vexa_page.player.view === 'fullscreen'));
        const other = (await serve.call('playlist_add', { playlist: { name: 'Under bars', type: 'M3U', url: `${origin}/held5` } })).answer;
        assert.equal((await serve.call('sync_start', { playlistId: other })).answer, true);
        await until('the held request', () => held.length === 1);
        await page.waitForSelector('button.pill');
        const boxes = () =>
            page.evaluate(() => {
                const box = (selector) => document.querySelector(selector)?.getBoundingClientRect().toJSON() ?? null;
                const bar = box('.player-overlay .bar.bottom');
                return { pill: box('button.pill'), bar, width: window.innerWidth, height: window.innerHeight };
            });
        // The full player covers the sidebar: the pill keeps to the window's own corner where
        // lines end, in either direction.
        const cornered = (last, rtl) => (rtl ? last.pill.left : last.width - last.pill.right) < 40;
        const setLanguage = async (language) => {
            await page.evaluate((id) => window.__vexa_dev.settings.updateSettings({ language: id }), language);
            await page.waitForFunction((id) => document.documentElement.lang === id, language);
        };
        try {
            for (const language of ['en', 'ar']) {
                await setLanguage(language);
                const rtl = language === 'ar';
                await page.evaluate(() => (window.__vexa_page.player.controlsVisible = true));
                let last = null;
                const clear = () => last.bar && last.pill.bottom <= last.bar.top && cornered(last, rtl);
                await until(`${language}: the pill above the bars`, async () => (last = await boxes()) && clear(), 20_000).catch(() =>
                    assert.fail(`${language}: the pill covers the bottom bar or left its corner: ${JSON.stringify(last)}`)
                );
                await page.evaluate(() => (window.__vexa_page.player.controlsVisible = false));
                // Hidden bars: the pill is back in its corner, near the window's foot.
                const down = () => last.height - last.pill.bottom < 40 && cornered(last, rtl);
                await until(`${language}: the pill back down`, async () => (last = await boxes()) && down(), 20_000).catch(() =>
                    assert.fail(`${language}: the pill stayed up or left its corner: ${JSON.stringify(last)}`)
                );
            }
        } finally {
            await setLanguage('en');
            await page.evaluate(() => window.__vexa_dev.settings.updateSettings({ controlsHideSeconds: 3.5 }));
            await page.evaluate(() => window.__vexa_page.player.stop());
            release();
        }
        await until('the load to end', async () => (await serve.call('sync_state')).answer.status !== 'syncing');
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('stands the loading bar above the download pill and the mini player in their corner, in both directions', async () => {
        // A loaded playlist in use, so that opening the page loads nothing.
        const loaded = (await library()).find((playlist) => playlist.name === 'Held');
        await serve.call('settings_set', { key: 'activePlaylistId', value: loaded.id });
        const page = await openPlaylists();
        const other = (await serve.call('playlist_add', { playlist: { name: 'Cornered', type: 'M3U', url: `${origin}/held4` } })).answer;
        assert.equal((await serve.call('sync_start', { playlistId: other })).answer, true);
        await until('the held request', () => held.length === 1);
        await page.click('.panel footer button:has-text("Continue in background")');
        await page.waitForSelector('button.pill');
        await page.evaluate(() => (window.__vexa_page.downloads.pill = true));
        await page.waitForSelector('.download-pill');

        const boxes = () =>
            page.evaluate(() => {
                const box = (selector) => document.querySelector(selector)?.getBoundingClientRect().toJSON() ?? null;
                return { bar: box('button.pill'), pill: box('.download-pill'), mini: box('.player-overlay.view-mini') };
            });
        // Every two of them apart, and all in the lower corner where lines end.
        const problems = ({ bar, pill, mini }, rtl) => {
            const shown = [bar, pill, mini].filter(Boolean);
            const found = [];
            for (const [i, a] of shown.entries())
                for (const b of shown.slice(i + 1))
                    if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) found.push('overlap');
            const middle = page.viewportSize().width / 2;
            if (shown.some((box) => (box.left + box.width / 2 < middle) !== rtl)) found.push('another corner');
            return found;
        };
        const setLanguage = async (language) => {
            await page.evaluate((id) => window.__vexa_dev.settings.updateSettings({ language: id }), language);
            await page.waitForFunction((id) => document.documentElement.lang === id, language);
        };
        try {
            for (const mini of [false, true]) {
                if (mini) {
                    await page.evaluate(() => window.__vexa_page.play({ url: 'http://127.0.0.1:9/live/corner.ts', title: 'Corner' }));
                    await until('the full player', () => page.evaluate(() => window.__vexa_page.player.view === 'fullscreen'));
                    await page.evaluate(() => window.__vexa_page.player.minimize());
                    await page.waitForSelector('.player-overlay.view-mini');
                }
                for (const language of ['en', 'ar']) {
                    await setLanguage(language);
                    let last = null;
                    try {
                        await until(`${language} ${mini ? 'with' : 'without'} the mini player`, async () => {
                            last = await boxes();
                            return problems(last, language === 'ar').length === 0;
                        }, 20_000);
                    } catch (error) {
                        assert.fail(`${error.message}: ${problems(last, language === 'ar')} ${JSON.stringify(last)}`);
                    }
                    assert.ok(last.bar.bottom <= last.pill.top, `${language}: the bar above the download pill ${JSON.stringify(last)}`);
                }
            }
        } finally {
            await setLanguage('en');
            await page.evaluate(() => {
                window.__vexa_page.downloads.close();
                return window.__vexa_page.player.stop();
            });
            release();
        }
        await until('the load to end', async () => (await serve.call('sync_state')).answer.status !== 'syncing');
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});

