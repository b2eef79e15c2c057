// The backup sources section of the settings in headless Chromium against the real core: a
// loaded playlist can be left out of the backups, one never loaded cannot be chosen, and
// turning the feature off dims and locks the rest.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { loadPlaylist } from './guide-fixtures.mjs';
import { openPage, startBrowser, startServe, until } from './harness.mjs';

let serve;
let browser;
let folder;

before(async () => {
    folder = mkdtempSync(join(tmpdir(), 'vexa-backup-e2e-'));
    serve = await startServe();
    browser = await startBrowser();
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
});

describe('backup sources settings', () => {
    let loaded;

    before(async () => {
        const lines = ['#EXTM3U'];
        for (const name of ['One', 'Two', 'Three'])
            lines.push(`#EXTINF:-1 group-title="News",${name}`, `http://127.0.0.1:9/live/${name}.ts`);
        loaded = await loadPlaylist(serve, folder, 'Home', lines);
        await serve.call('playlist_add', { playlist: { name: 'Later', type: 'M3U', url: join(folder, 'later.m3u') } });
        await serve.call('settings_set', { key: 'activePlaylistId', value: loaded });
    });

    const rows = (page) =>
        page.$$eval('.backup-section .playlist', (els) =>
            els.map((el) => {
                const box = el.querySelector('input');
                return {
                    name: el.querySelector('.name').textContent.replace(/\s+/g, ' ').trim(),
                    status: el.querySelector('.status').textContent.trim(),
                    warning: el.querySelector('.status').classList.contains('warning'),
                    checked: box.checked,
                    disabled: box.disabled
                };
            })
        );
    const stored = async () => (await serve.call('settings_get', { key: 'app' })).answer ?? {};

    it('lists the playlists with their state, saves an excluded one, and locks all while off', async () => {
        const page = await openPage(browser, serve.origin, '/settings?section=backup');
        await page.waitForSelector('.backup-section .playlist');
        assert.equal(await page.textContent('.content h2'), 'Backup sources');
        const names = await page.$$eval('.backup-section .row .name', (els) => els.map((el) => el.textContent.trim()));
        assert.deepEqual(names, ['Use my other playlists as backups', 'Switch automatically when a stream stops']);
        assert.equal(await page.textContent('.backup-section h3'), 'Playlists used as backups');
        await until('both playlists are listed', async () => (await rows(page)).length === 2);
        assert.deepEqual(await rows(page), [
            { name: 'Home Active', status: '3 channels · 0 movies · 0 series', warning: false, checked: true, disabled: false },
            { name: 'Later', status: 'Not loaded yet. Open it once to use it.', warning: false, checked: false, disabled: true }
        ]);

        await page.click('.backup-section .playlist:first-child input');
        await until('the exclusion is saved', async () => (await stored()).backupExclude?.includes(loaded));
        assert.equal((await rows(page))[0].checked, false);
        await page.click('.backup-section .playlist:first-child input');
        await until('the exclusion is lifted', async () => (await stored()).backupExclude?.length === 0);

        await page.click('.backup-section .row:first-child input');
        await until('the feature is off', async () => (await stored()).backupEnabled === false);
        assert.equal(await page.isDisabled('.backup-section .row:nth-child(2) input'), true);
        assert.deepEqual((await rows(page)).map((row) => row.disabled), [true, true]);
        assert.equal(await page.$eval('.backup-section h3', (el) => el.classList.contains('inactive')), true);
        if (process.env.VEXA_TEST_SHOTS) await page.screenshot({ path: join(process.env.VEXA_TEST_SHOTS, 'settings-backup.png') });
        await page.click('.backup-section .row:first-child input');
        await until('the feature is back on', async () => (await stored()).backupEnabled === true);
        await page.close();
    });

});
