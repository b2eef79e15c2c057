// The TV guide section of the settings in headless Chromium against the real core.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { loadPlaylist, xmltv } from './guide-fixtures.mjs';
import { openPage, startBrowser, startServe, until } from './harness.mjs';

let serve;
let browser;
let folder;

before(async () => {
    folder = mkdtempSync(join(tmpdir(), 'vexa-guide-sources-e2e-'));
    serve = await startServe();
    browser = await startBrowser();
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
});

// The TV guide section of the settings, on a playlist of three channels whose M3U names a
// guide of its own (the provider's, which cannot be removed here).
describe('guide sources settings', () => {
    let small;
    let ownGuide;
    let secondGuide;

    // One programme per channel, from an hour ago to three hours on.
    const tinyGuide = (ids) =>
        xmltv(ids.map((id) => ({ id, programmes: [[Date.now() - 3_600_000, Date.now() + 3 * 3_600_000, `On ${id}`]] })));

    const sourcesOf = async () => (await serve.call('epg_sources', { playlistId: small })).answer;

    before(async () => {
        ownGuide = join(folder, 'own guide.xml');
        secondGuide = join(folder, 'second.xml');
        writeFileSync(ownGuide, tinyGuide(['s1.tv', 's2.tv', 's3.tv']));
        writeFileSync(secondGuide, tinyGuide(['s1.tv', 's2.tv']));
        const lines = [`#EXTM3U url-tvg="${ownGuide}"`];
        for (const id of ['s1', 's2', 's3'])
            lines.push(`#EXTINF:-1 tvg-id="${id}.tv" group-title="Small",${id}`, `http://127.0.0.1:9/live/${id}.ts`);
        small = await loadPlaylist(serve, folder, 'small', lines);
        await until('its own guide is imported', async () => (await sourcesOf()).some((s) => s.lastSynced !== null), 120_000);
        await serve.call('settings_set', { key: 'activePlaylistId', value: small });
    });

    const rows = (page) =>
        page.$$eval('.guide-sources .source', (els) =>
            els.map((el) => ({
                id: el.dataset.id,
                selected: el.classList.contains('selected'),
                label: el.querySelector('.label').textContent.trim(),
                address: el.querySelector('.address').textContent.trim(),
                // The words as read, without the marks that keep each part in its own direction.
                status: el.querySelector('.status').textContent.replace(/[\u2066-\u2069]/g, '').trim(),
                removable: !!el.querySelector('.remove')
            }))
        );
    const fill = (page) =>
        page.$eval('.guide-sources .fill', (el) => ({
            disabled: el.querySelector('input').disabled,
            desc: el.querySelector('.desc').textContent.trim()
        }));
    const toast = (page, text) => page.waitForSelector(`.toasts .toast:has-text(${JSON.stringify(text)})`);

    async function addAddress(page, text) {
        await page.fill('.guide-sources .add input', text);
        await page.press('.guide-sources .add input', 'Enter');
    }

    it('adds only new addresses, shows them masked, makes one the default and imports it, and removes only added ones', async () => {
        const page = await openPage(browser, serve.origin, '/settings?section=guide');
        await page.waitForSelector('.guide-sources .source');
        let shown = await rows(page);
        assert.equal(shown.length, 1);
        assert.equal(shown[0].label, "Your provider's guide");
        assert.ok(shown[0].selected && !shown[0].removable);
        assert.match(shown[0].status, /^Programmes for 3 channels · updated /);
        assert.deepEqual(await fill(page), { disabled: true, desc: 'Add a second source to fill the gaps of the default one.' });
        assert.equal(await page.$eval('.guide-sources .summary', (el) => el.textContent.trim()), 'Programmes for 3 of 3 channels');

        await addAddress(page, 'guide.example/epg.xml');
        await toast(page, 'Enter an address starting with http:// or https://');
        await addAddress(page, `  ${ownGuide}\t`);
        await toast(page, 'This playlist already has a guide source with that address.');
        assert.equal((await sourcesOf()).length, 1);

        // The list's reload after an add is held while the next address is typed: what was
        // typed in the meantime stays in the field.
        let release;
        const held = new Promise((resolve) => (release = resolve));
        await page.route('**/ipc/epg_sources', async (route) => {
            await held;
            await route.continue();
        });
        await addAddress(page, 'http://alice:s3cret@127.0.0.1:9/xmltv.php?username=alice&Password=s3cret&type=xml');
        await toast(page, 'Guide source added');
        await page.fill('.guide-sources .add input', secondGuide);
        const reloaded = page.waitForResponse((response) => response.url().endsWith('/ipc/epg_sources'));
        release();
        await reloaded;
        await page.unroute('**/ipc/epg_sources');
        await until('two sources', async () => (await rows(page)).length === 2);
        assert.equal(await page.inputValue('.guide-sources .add input'), secondGuide);
        await page.press('.guide-sources .add input', 'Enter');
        await until('three sources', async () => (await rows(page)).length === 3);
        assert.equal(await page.inputValue('.guide-sources .add input'), '');
        shown = await rows(page);
        const secret = shown.find((row) => row.address.includes('xmltv.php'));
        assert.equal(secret.address, 'http://alice:••••@127.0.0.1:9/xmltv.php?username=••••&Password=••••&type=xml');
        assert.equal(secret.label, '127.0.0.1:9');
        assert.ok(!(await page.textContent('.guide-sources')).includes('s3cret'));
        assert.ok(shown.filter((row) => row.id.startsWith('user_')).every((row) => row.removable && !row.selected));
        assert.ok(shown.filter((row) => !row.id.startsWith('user_')).every((row) => !row.removable));
        assert.equal((await fill(page)).disabled, false);
        assert.match(shown.find((row) => row.address === secondGuide).status, /^Backup: used only/);

        // The second guide becomes the default and is imported: two channels from it.
        const second = shown.find((row) => row.address === secondGuide);
        await page.click(`.guide-sources .source[data-id="${second.id}"] .choice`);
        // A wait that runs out says what the rows showed instead.
        await until('the second guide imported as the default', async () => {
            const row = (await rows(page)).find((r) => r.id === second.id);
            return row.selected && row.status.startsWith('Programmes for 2 channels · updated');
        }, 120_000).catch(async (error) => {
            throw new Error(`${error.message}; the rows: ${JSON.stringify(await rows(page))}`);
        });

        // Filling gaps imports again: the provider's guide fills the third channel, and the
        // unreachable address is not needed any more.
        await page.click('.guide-sources .fill input');
        await until('the gaps filled', async () => {
            const now = await rows(page);
            return (
                now.find((r) => r.id.startsWith('auto_')).status.startsWith('Filled 1 channel · updated') &&
                now.find((r) => r.id === secret.id).status.startsWith('Nothing left to fill')
            );
        }, 120_000);
        assert.equal((await serve.call('prefs_get_all', { playlistId: small })).answer.epg_fill_gaps, true);

        await page.click(`.guide-sources .source[data-id="${secret.id}"] .remove`);
        await page.click(`.guide-sources .source[data-id="${second.id}"] .remove`);
        await until('only the provider guide left', async () => (await rows(page)).length === 1);
        shown = await rows(page);
        assert.ok(shown[0].id.startsWith('auto_') && shown[0].selected);
        assert.equal((await fill(page)).disabled, true);
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});
