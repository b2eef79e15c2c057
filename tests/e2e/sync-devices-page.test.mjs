// Device sync on the page: two `vexa-dev serve` processes, one fake device service, and the
// page of each in headless Chromium. Pairing and joining through the Settings section, each
// refusal of a join, the hooks of the root layout, and a favourite that reaches the other
// device's Home screen without a reload.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { SAMPLE_M3U, loadAdded, openPage, startBrowser, startServe, until, watchEvents } from './harness.mjs';
import { startFakeDevice } from './fake-device.mjs';

let device;
let playlists;
let a;
let b;
let browser;
let m3uUrl;

const call = (serve, name, args) => serve.ok(name, args);

// The page's calls of one command, with their arguments, as they leave the page.
function recordCalls(page, name) {
    const calls = [];
    page.on('request', (request) => {
        if (request.method() === 'POST' && request.url().endsWith(`/ipc/${name}`)) calls.push(request.postDataJSON());
    });
    return calls;
}

async function openSection(serve) {
    const page = await openPage(browser, serve.origin, '/settings?section=sync');
    await page.waitForSelector('[data-sync="alone"], [data-sync="group"]');
    return page;
}

// Makes the page believe its document was hidden or shown, as minimising the window does.
const setVisibility = (page, state) =>
    page.evaluate((state) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
        document.dispatchEvent(new Event('visibilitychange'));
    }, state);

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Types a code, confirms the join and answers the toast it gave.
async function join(page, code) {
    await page.fill('[data-sync="alone"] input.code', code);
    // Codes are shown in capitals, and the field writes what is typed so.
    assert.equal(await page.inputValue('[data-sync="alone"] input.code'), code.toUpperCase());
    await page.click('[data-sync="alone"] button.join');
    await page.getByRole('dialog').waitFor();
    await page.getByRole('dialog').getByRole('button', { name: 'Join' }).click();
    // Earlier refusals may still be shown: the answer is the toast that came after them.
    const before = await page.locator('.toast .text').allTextContents();
    const toast = page.locator('.toast .text').filter({ hasNotText: new RegExp(before.map(escape).join('|') || '^$') });
    return (await toast.last().textContent({ timeout: 60_000 })).trim();
}

async function joinRefused(page, code, message) {
    await page.fill('[data-sync="alone"] input.code', code);
    await page.click('[data-sync="alone"] button.join');
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: 'Join' }).click();
    await page.locator('.toast .text', { hasText: message }).waitFor({ timeout: 60_000 });
    // The dialog stays, with the code as typed.
    assert.ok(await dialog.isVisible(), `the dialog stays after "${message}"`);
    assert.equal(await page.inputValue('[data-sync="alone"] input.code'), code);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
}

before(async () => {
    device = await startFakeDevice();
    playlists = createServer((request, response) => {
        response.writeHead(200, { 'Content-Type': 'audio/x-mpegurl' });
        response.end(SAMPLE_M3U);
    });
    await new Promise((resolve) => playlists.listen(0, '127.0.0.1', resolve));
    m3uUrl = `http://127.0.0.1:${playlists.address().port}/shared.m3u`;
    a = await startServe({ caFile: device.caFile });
    // Both cores run on this machine and would derive one device from its machine id: B gets
    // an identity of its own and starts again on the same folder.
    const first = await startServe({ caFile: device.caFile });
    await call(first, 'settings_set', { key: 'device_uuid', value: '5d2f8a91-0c3b-4e6a-8f17-3b9e2c4d6a70' });
    await first.stop({ keepData: true });
    b = await startServe({ caFile: device.caFile, dataRoot: first.dataRoot });
    await device.applyTo(a);
    await device.applyTo(b);
    browser = await startBrowser();
});

after(async () => {
    await browser?.stop();
    await a?.stop();
    await b?.stop();
    await device?.stop();
    await new Promise((resolve) => playlists?.close(resolve));
});

test('the root layout tells the engine about visibility and pulls on arrival', async (t) => {
    // B has a playlist of its own, so the page opens where it is asked to.
    await call(b, 'playlist_add', { playlist: { name: 'Own', type: 'M3U', url: `${m3uUrl}?own` } });
    // The page pulls at most once in ten seconds of its clock: the test holds that clock still
    // while it visits screens, so a slow machine cannot stretch the visits past the gap. The
    // clock is the whole browser's, so this browser is the test's own.
    const timed = await startBrowser();
    t.after(() => timed.stop());
    await timed.context.clock.install();
    // Each pull is noted with the screen it was sent from, as the page sends it.
    await timed.context.addInitScript(() => {
        window.__pulls = [];
        const send = window.fetch;
        window.fetch = (input, init) => {
            if (String(input).endsWith('/ipc/sync_devices_pull')) window.__pulls.push(location.pathname);
            return send(input, init);
        };
    });
    const page = await openPage(timed, b.origin, '/settings');
    const pulls = () => page.evaluate(() => window.__pulls);
    const foreground = recordCalls(page, 'sync_devices_foreground');
    await page.waitForSelector('.settings');
    assert.deepEqual(foreground, [], 'nothing is sent at start');
    // The page loads B's playlist at once; the first load's welcome waits for a choice, and its
    // way in opens Home (no screen that pulls).
    await page.click('.panel footer button:has-text("Start watching")');
    await page.waitForSelector('.panel', { state: 'detached' });
    await page.waitForURL((url) => url.pathname === '/');

    await setVisibility(page, 'hidden');
    await setVisibility(page, 'visible');
    await until('the foreground calls', async () => foreground.length === 2);
    assert.deepEqual(foreground, [{ foreground: false }, { foreground: true }]);

    const go = async (path) => {
        await page.click(`.sidebar a[href="${path}"]`);
        await page.waitForURL((url) => url.pathname === path);
    };
    // Held a few seconds ahead of the page's clock, which runs until then: a time behind it is
    // refused.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 5_000);
    await go('/live');
    await until('the pull on Live TV', async () => (await pulls()).length === 1);
    await go('/settings');
    // Nine and a half seconds after the first pull, Live TV again: too soon.
    await page.clock.fastForward(9_500);
    await go('/live');
    await go('/');
    // Ten seconds after the first pull, the next synced screen pulls again. The page handles
    // its visits in order, so once that pull is out the visits before it have been handled,
    // and none of them pulled.
    await page.clock.fastForward(1_000);
    await page.clock.resume();
    await go('/movies');
    await until('the pull on Movies', async () => (await pulls()).includes('/movies'));
    assert.deepEqual(await pulls(), ['/live', '/movies'], 'no pull within ten seconds, nor on other screens');
    await page.close();
});

test('two devices pair on the page, every refusal has its message, and a favourite reaches Home', async () => {
    const aList = await call(a, 'playlist_add_remote', { playlist: { name: 'Shared', type: 'M3U', url: m3uUrl }, pin: null });
    await loadAdded(a, aList);
    const identityA = await call(a, 'account_identity');

    const pageB = await openSection(b);
    // Refusals a device alone can meet: a wrong code, and a code of a group that has ended.
    await joinRefused(pageB, 'ZZZZZZ', 'That code is wrong or has expired.');
    await device.setPairingCode('GONE22', 'grp-ended');
    await joinRefused(pageB, 'GONE22', 'That sync group no longer exists.');
    // The Join button wants six characters.
    await pageB.fill('[data-sync="alone"] input.code', 'ABC12');
    assert.equal(await pageB.isDisabled('[data-sync="alone"] button.join'), true);
    await pageB.fill('[data-sync="alone"] input.code', ' ABC12');
    assert.equal(await pageB.isDisabled('[data-sync="alone"] button.join'), true);

    // A shows a pairing code.
    const pageA = await openSection(a);
    await pageA.click('[data-sync="alone"] button.show-code');
    const code = (await pageA.locator('[data-sync="code"] .digits').textContent({ timeout: 60_000 })).trim();
    assert.equal(code.length, 6);
    assert.match(await pageA.textContent('[data-sync="code"]'), /Expires at \d\d:\d\d/);
    await pageA.waitForSelector('[data-sync="group"]');
    assert.match(await pageA.textContent('[data-sync="group"] .title'), /^Syncing 1 device$/);

    // B joins it, typed in lower case, and finds itself in A's group with A's playlist.
    const joined = await join(pageB, code.toLowerCase());
    assert.equal(joined, "Linked. The other device's playlists are here; favourites and history arrive as each one loads.");
    await pageB.waitForSelector('[data-sync="group"]');
    // The card shows once the state is read; the group's status follows.
    const titleB = `Synced with Linux (${identityA.mac})`;
    await until('B names its parent', async () => (await pageB.textContent('[data-sync="group"] .title')).trim() === titleB);
    assert.equal(await pageB.isVisible('[data-sync="group"] button.now'), true);
    assert.equal((await pageB.textContent('button.leave')).trim(), 'Unlink');

    // A's card now lists both devices; only the other one can be removed.
    await pageA.click('[data-sync="group"] button.now');
    await until('two members on A', async () => (await pageA.locator('[data-sync="group"] .member').count()) === 2);
    const self = pageA.locator('.member', { hasText: '(this device)' });
    assert.equal(await self.locator('button.remove').count(), 0);
    assert.equal(await pageA.locator('.member button.remove[aria-label="Remove this device"]').count(), 1);
    assert.equal((await pageA.textContent('button.leave')).trim(), 'Stop syncing (unlink all)');

    // Refusals of a device that the service holds in a group while this device believes it is
    // alone: its device record says so for a while.
    const forget = async (serve, page) => {
        const { mac } = await call(serve, 'account_identity');
        await device.setRecordSync(mac, { in_group: false });
        await call(serve, 'account_refresh');
        await page.reload();
        await page.waitForSelector('[data-sync="alone"]');
        return async () => {
            await device.setRecordSync(mac, null);
            await call(serve, 'account_refresh');
            assert.equal((await call(serve, 'sync_devices_state')).inGroup, true);
        };
    };
    const restoreB = await forget(b, pageB);
    await joinRefused(pageB, code, 'This device is already synced with another one. Unlink it first.');
    await restoreB();
    const other = await device.asDevice('02:00:00:00:00:77', 'key-77', 'POST', '/api/sync/code');
    const restoreA = await forget(a, pageA);
    await joinRefused(pageA, code, 'That code belongs to this device.');
    await joinRefused(pageA, other.code, 'This device has linked devices. Remove them first.');
    await restoreA();

    // A favourite marked on A shows on B's Home after B's next pull, without a reload.
    const listsB = await call(b, 'playlists_list');
    const bList = listsB.find((p) => p.name === 'Shared')?.id;
    assert.ok(bList, JSON.stringify(listsB));
    await until('B has loaded the shared playlist', async () => {
        const state = await call(b, 'sync_state');
        return (await call(b, 'playlists_list')).find((p) => p.id === bList)?.lastSynced && state.status !== 'syncing';
    }, 120_000);
    await pageB.click('.sidebar a[href="/"]:not(.brand)');
    await pageB.waitForURL((url) => url.pathname === '/');
    const [beta] = await call(a, 'channels_query', { query: { playlistId: aList, search: 'Beta', limit: 1 } });
    await call(a, 'channel_set_favorite', { id: beta.id, favorite: true });
    // B's next pull is asked for from outside the page, which stays on Home meanwhile.
    const favourites = pageB.locator('.home .poster-row:has(h2:text-is("Favourite channels"))');
    await until(
        'the favourite on B\'s Home',
        async () => {
            if (await favourites.count()) return true;
            await call(b, 'sync_devices_pull');
            await new Promise((resolve) => setTimeout(resolve, 1000));
            return false;
        },
        120_000
    );
    assert.match(await favourites.textContent(), /Beta Sport/);
    // The refused joins are the only failed calls.
    assert.deepEqual(pageB.errors.filter((e) => !/status of 400 \(Bad Request\)/.test(e)), []);
    await pageA.close();
    await pageB.close();
});

test('timed pulls go on after the page was hidden and shown again', async () => {
    // B is in A's group. The page stays on Settings, which asks for no pull of its own.
    assert.equal((await call(b, 'sync_devices_state')).inGroup, true);
    const page = await openPage(browser, b.origin, '/settings');
    await page.waitForSelector('.settings');
    const pulls = recordCalls(page, 'sync_devices_pull');
    const states = [];
    const stop = await watchEvents(b, 'sync-devices://state', states);
    try {
        await setVisibility(page, 'hidden');
        await setVisibility(page, 'visible');
        const shown = Date.now();
        const before = states.length;
        // A pull that begins after the page came back, and ends.
        await until(
            'a timed pull after the page came back',
            async () => {
                const later = states.slice(before);
                const began = later.findIndex((state) => state.busy);
                return began >= 0 && later.slice(began).some((state) => !state.busy && state.lastPullAt >= shown);
            },
            60_000
        );
        assert.deepEqual(pulls, [], 'no pull was asked for');
    } finally {
        stop();
        await page.close();
    }
});
