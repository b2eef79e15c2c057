// The device account on the page, against the served core and vexa_fake_device: playlists
// that come from and go to the web panel, the PIN prompt, the Account section's key reset and
// the update offer put off for three days.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { request } from 'node:https';
import { after, before, describe, it } from 'node:test';
import { startFakeDevice } from './fake-device.mjs';
import { openPage, SAMPLE_M3U, startBrowser, startServe, until } from './harness.mjs';

let device;
let serve;
let browser;
// Serves the sample playlist at every address, so that the playlists load.
let lists;
let listOrigin;

before(async () => {
    lists = createServer((_request, response) => response.writeHead(200, { 'Content-Type': 'audio/x-mpegurl' }).end(SAMPLE_M3U));
    await new Promise((resolve) => lists.listen(0, '127.0.0.1', resolve));
    listOrigin = `http://127.0.0.1:${lists.address().port}`;
    device = await startFakeDevice();
    serve = await startServe({ caFile: device.caFile });
    await device.applyTo(serve);
    browser = await startBrowser();
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    await device?.stop();
    await new Promise((resolve) => lists?.close(resolve));
});

const identity = async () => (await serve.call('account_identity')).answer;
const library = async () => (await serve.call('playlists_list')).answer;

// The device record as the panel holds it, asked with the device's key: {status, record}.
function panelRecord({ mac, deviceKey }) {
    const url = new URL(`/api/device/${encodeURIComponent(mac)}`, device.origin);
    url.searchParams.set('key', deviceKey);
    return new Promise((resolve, reject) => {
        const req = request(url, { ca: readFileSync(device.caFile) }, (res) => {
            let text = '';
            res.on('data', (chunk) => (text += chunk));
            res.on('end', () => resolve({ status: res.statusCode, record: text ? JSON.parse(text) : null }));
        });
        req.once('error', reject);
        req.end();
    });
}

// Waits until the named playlist has loaded (again, after `since`), then closes the loading
// panel when it is still open.
async function settle(page, name, since = 0) {
    await until(`${name} loaded`, async () => (await library()).find((p) => p.name === name)?.lastSynced > since);
    // The page hears of the end after the core, and its panel may open only then: it is looked
    // for once the page has the load's end.
    const { id } = (await library()).find((p) => p.name === name);
    await page.waitForFunction(
        (id) => {
            const sync = window.__vexa_page?.app?.sync;
            return sync?.playlistId === id && sync.status !== 'syncing';
        },
        id,
        { timeout: 120_000 }
    );
    // A first load's way in opens the playlist's content: the test goes back to its screen.
    const before = new URL(page.url()).pathname;
    const wayIn = await page.$('.panel footer button:has-text("Start watching")');
    if (await page.$('.panel')) await page.click('.panel footer button.primary', { timeout: 5_000 }).catch(() => {});
    await page.waitForSelector('.panel', { state: 'detached' });
    if (wayIn) {
        await page.waitForURL((url) => url.pathname !== before);
        await page.goBack();
        await page.waitForURL((url) => url.pathname === before);
    }
}

const panelPlaylists = async () => (await panelRecord(await identity())).record.playlists ?? [];

describe('account pieces of the page', () => {
    it('brings panel playlists in on open, asks a PIN before Edit, and saves through the panel', async () => {
        const me = await identity();
        // The first request registers the device; then the panel gets a playlist with a PIN.
        assert.equal((await serve.call('account_refresh')).status, 200);
        await device.addPanelPlaylist(me.mac, { name: 'Kids', type: 'M3U', m3u_url: `${listOrigin}/kids.m3u`, pin: '2468' });

        const page = await openPage(browser, serve.origin, '/playlists');
        // Opening the screen refreshes the device record: the panel's playlist shows, locked.
        const card = page.locator('.card', { hasText: 'Kids' });
        await card.waitFor();
        await settle(page, 'Kids');
        const loaded = (await library()).find((p) => p.name === 'Kids').lastSynced;
        assert.equal(await card.locator('.lock').getAttribute('title'), 'PIN protected');

        // Edit asks for the PIN; a wrong one keeps the prompt with an emptied field.
        await card.getByRole('button', { name: 'Edit' }).click();
        const prompt = page.locator('[role=dialog]', { hasText: 'Unlock' });
        await prompt.waitFor();
        assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('name')), 'unlockpin');
        await page.fill('input[name=unlockpin]', '1111');
        await page.keyboard.press('Enter');
        await prompt.locator('.wrong').waitFor();
        assert.equal(await prompt.locator('.wrong').textContent(), 'Wrong PIN');
        assert.equal(await page.inputValue('input[name=unlockpin]'), '');
        // The right one opens the form, with the PIN part of a playlist that has one.
        await page.fill('input[name=unlockpin]', '2468');
        await prompt.locator('button.unlockbutton').click();
        await page.waitForSelector('.form');
        assert.equal(await page.inputValue('.form .field input >> nth=0'), 'Kids');
        assert.match(await page.$eval('.form', (e) => e.innerText), /Remove the PIN[\s\S]*New PIN \(4–6 digits; empty keeps the current one\)/);
        // A malformed PIN stops the save, and the form says why beside the field.
        await page.fill('.form input[name=pin]', '12');
        await page.click('footer .save');
        await page.waitForSelector('.form .problem[data-problem=pin]:has-text("The PIN must be 4 to 6 digits")');
        assert.equal(await page.getAttribute('.form input[name=pin]', 'aria-invalid'), 'true');
        await page.fill('.form input[name=pin]', '');
        await page.fill('.form .field input >> nth=0', 'Kids corner');
        await page.click('footer .save');
        await page.waitForSelector('.form', { state: 'detached' });
        await settle(page, 'Kids corner', loaded);
        await until('the panel to hold the new name', async () => (await panelPlaylists()).some((p) => p.name === 'Kids corner'));
        // Unlocked now: the badge opens, and Edit goes straight to the form until a reload.
        await page.locator('.card', { hasText: 'Kids corner' }).locator('.lock').waitFor();
        await page.locator('.card', { hasText: 'Kids corner' }).getByRole('button', { name: 'Edit' }).click();
        await page.waitForSelector('.form');
        await page.click('footer button:has-text("Cancel")');

        // Adding goes to the panel first, then sets the PIN there.
        await page.click('.playlists .add');
        await page.fill('.form .field input >> nth=0', 'Films');
        await page.click('.chips .chip:has-text("M3U URL")');
        await page.fill('input[name=url]', `${listOrigin}/films.m3u`);
        assert.match(await page.$eval('.form', (e) => e.innerText), /PIN \(optional, 4–6 digits\)/);
        await page.fill('.form input[name=pin]', '1357');
        await page.click('footer .save');
        await page.waitForSelector('.form', { state: 'detached' });
        await settle(page, 'Films');
        const films = await until('the panel to hold the new playlist', async () =>
            (await panelPlaylists()).find((p) => p.name === 'Films')
        );
        assert.equal(films.has_pin, true);
        const stored = (await library()).find((p) => p.name === 'Films');
        assert.deepEqual([stored.remoteId, stored.hasPin], [films.id, true]);

        // After a reload every playlist with a PIN is locked again.
        await page.reload();
        await page.locator('.card', { hasText: 'Films' }).getByRole('button', { name: 'Edit' }).click();
        await page.locator('[role=dialog]', { hasText: 'Unlock' }).waitFor();
        await page.keyboard.press('Escape');
        await page.waitForSelector('[role=dialog]', { state: 'detached' });

        // Delete reaches the panel too.
        await page.locator('.card', { hasText: 'Films' }).getByRole('button', { name: 'Delete' }).click();
        await page.click('[role=dialog] button.danger');
        await until('the deletion on the panel', async () => !(await panelPlaylists()).some((p) => p.name === 'Films'));
        await page.waitForSelector('.card:has-text("Films")', { state: 'detached' });
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('shows a playlist that the start-up refresh of the core brings, without the Playlists screen', async () => {
        // A device of its own (the served core above derives its identity from this machine too).
        let core = await startServe({ caFile: device.caFile });
        const dataRoot = core.dataRoot;
        let me;
        try {
            await core.call('settings_set', { key: 'device_uuid', value: '3b0f6c2e-8d41-4a7e-9c55-1e2f3a4b5c6d' });
            await core.stop({ keepData: true });
            core = await startServe({ caFile: device.caFile, dataRoot });
            await device.applyTo(core);
            me = (await core.call('account_identity')).answer;
            const registered = await core.call('account_refresh');
            assert.equal(registered.status, 200, JSON.stringify(registered.answer));
            await device.addPanelPlaylist(me.mac, { name: 'Arrived', type: 'M3U', m3u_url: `${listOrigin}/arrived.m3u` });
            await core.stop({ keepData: true });
            // The record of the start-up refresh waits until the page is up.
            await device.holdRecord(me.mac, true);
            core = await startServe({ caFile: device.caFile, dataRoot });

            // Followed from before the page opens: a refresh sent by its start counts too.
            const refreshes = [];
            const noteRefresh = (request) => {
                if (request.url().endsWith('/ipc/account_refresh')) refreshes.push(request.url());
            };
            browser.context.on('request', noteRefresh);
            const page = await openPage(browser, core.origin, '/live');
            const shown = () => page.evaluate(() => window.__vexa_page.app.shownPlaylists.map((p) => p.name));
            await page.waitForFunction(() => window.__vexa_page.app.ready);
            assert.ok(!(await shown()).includes('Arrived'));

            await device.holdRecord(me.mac, false);
            await until('the page lists the playlist', async () => (await shown()).includes('Arrived'));
            assert.equal(await page.evaluate(() => window.__vexa_page.app.active?.name), 'Arrived');
            browser.context.off('request', noteRefresh);
            assert.deepEqual(refreshes, [], 'the page asked for no refresh of its own');
            assert.equal(new URL(page.url()).pathname, '/live');
            await page.close();
        } finally {
            if (me) await device.holdRecord(me.mac, false);
            await core.stop();
        }
    });

    it('shows the device in the Account section and resets its key', async () => {
        const before = await identity();
        const page = await openPage(browser, serve.origin, '/settings?section=account');
        await page.waitForSelector('.device-key');
        assert.equal(await page.textContent('.device-id'), before.mac);
        assert.equal(await page.textContent('.device-key'), before.deviceKey);
        assert.match(await page.textContent('.content'), /Use this if your device key was shared by mistake/);

        await page.click('button.reset-key');
        await page.waitForSelector('.toast:has-text("Device key reset")');
        const afterReset = await identity();
        assert.notEqual(afterReset.deviceKey, before.deviceKey);
        await until('the new key on the page', async () => (await page.textContent('.device-key')) === afterReset.deviceKey);
        // The panel knows the device by its new key only.
        assert.equal((await panelRecord(afterReset)).status, 200);
        assert.notEqual((await panelRecord(before)).status, 200);
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('puts an update offer off for three days', async () => {
        const release = { url: 'https://dl.example/v99.tar', sha256: 'a'.repeat(64), notes: 'Faster guide', version: '99.0' };
        await device.setUpdateOffer('linux', { desktop: release });
        const page = await openPage(browser, serve.origin, '/settings?section=about');
        const dialog = page.locator('[role=dialog]', { hasText: 'Version 99.0 is available' });
        await dialog.waitFor();
        assert.match(await dialog.innerText(), /You have version [\d.]+\.[\s\S]*What's new[\s\S]*Faster guide/);
        await dialog.locator('button.later').click();
        await dialog.waitFor({ state: 'detached' });
        const record = await until('the dismissal stored', async () => (await serve.call('settings_get', { key: 'dismissedUpdate' })).answer);
        assert.equal(record.version, '99.0');

        // The next start checks again and stays quiet; the About row still offers the version.
        await page.reload();
        await page.waitForSelector('button.update-offer:has-text("Version 99.0 is available")');
        await until('the check to end', () => page.evaluate(() => !window.__vexa_dev.update.checking));
        assert.equal(await page.$('[role=dialog]'), null);
        // The row shows it on request.
        await page.click('button.update-offer');
        await dialog.waitFor();
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
        // Closing it puts the offer off again; that write lands before the test's own below.
        await until('the new dismissal stored', async () => {
            const now = (await serve.call('settings_get', { key: 'dismissedUpdate' })).answer;
            return now && now.at !== record.at;
        });

        // Three days and a minute later it is offered again.
        const old = { version: '99.0', at: Date.now() - 259_200_000 - 60_000 };
        await serve.call('settings_set', { key: 'dismissedUpdate', value: old });
        await page.reload();
        await dialog.waitFor();
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});
