// The Guide screen in headless Chromium against the real core: a real XMLTV guide of 273
// channels, its times moved to today, imported for a playlist of those channels, some of
// them with catch-up.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { openPage, startBrowser, startServe, until } from './harness.mjs';

const GUIDE = fileURLToPath(
    new URL('../../../shared/testdata/xmltv/iptv-org-epg-2021/programme-tv.net-2021-03-12.xml', import.meta.url)
);
const DAY = 86_400_000;

let serve;
let browser;
let folder;

// Every time moved by whole days so that the guide's first day is today.
function shiftedGuide() {
    const text = readFileSync(GUIDE, 'utf8');
    const first = Date.UTC(2021, 2, 12);
    const today = new Date();
    const shift = Math.round((Date.UTC(today.getUTCFullYear(), today.getUTCMonth(), today.getUTCDate()) - first) / DAY) * DAY;
    return text.replace(/(start|stop)="(\d{4})(\d\d)(\d\d)(\d{6})/g, (_all, key, y, m, d, rest) => {
        const moved = new Date(Date.UTC(Number(y), Number(m) - 1, Number(d)) + shift);
        const day = moved.toISOString().slice(0, 10).replaceAll('-', '');
        return `${key}="${day}${rest}`;
    });
}

before(async () => {
    folder = mkdtempSync(join(tmpdir(), 'vexa-guide-e2e-'));
    const guide = shiftedGuide();
    const ids = [...guide.matchAll(/<channel id="([^"]+)"/g)].map((match) => match[1]);
    const guidePath = join(folder, 'guide.xml');
    writeFileSync(guidePath, guide);
    // Every channel of the guide; the first ten keep a week of catch-up.
    const lines = ['#EXTM3U'];
    ids.forEach((id, index) => {
        const catchup = index < 10 ? ' catchup="default" catchup-days="7"' : '';
        lines.push(`#EXTINF:-1 tvg-id="${id}"${catchup} group-title="UK",${id}`, `http://127.0.0.1:9/live/${index}.ts`);
    });
    const playlistPath = join(folder, 'list.m3u');
    writeFileSync(playlistPath, lines.join('\n') + '\n');

    serve = await startServe();
    browser = await startBrowser();
    const path = (await serve.call('playlist_import_file', { path: playlistPath })).answer;
    const added = await serve.call('playlist_add', { playlist: { name: 'uk', type: 'M3U', url: path } });
    assert.equal(added.status, 200, JSON.stringify(added.answer));
    const playlistId = added.answer;
    assert.equal((await serve.call('sync_start', { playlistId })).answer, true);
    await until('the playlist import', async () => (await serve.call('sync_state')).answer.status === 'done', 120_000);
    const source = await serve.call('epg_source_add', { playlistId, name: 'UK', url: guidePath });
    assert.equal(source.status, 200, JSON.stringify(source.answer));
    const sources = (await serve.call('epg_sources', { playlistId })).answer;
    const mine = sources.find((entry) => entry.url === guidePath);
    await serve.call('epg_source_select', { playlistId, id: mine.id });
    await serve.call('epg_import', { playlistId });
    await until(
        'the guide import',
        async () => (await serve.call('epg_coverage', { playlistId })).answer.withGuide > 100,
        120_000
    );
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
});

const rowIndices = (page) =>
    page.$$eval('.guide .row', (rows) => rows.map((row) => Number(row.getAttribute('data-index'))));
const firstTick = (page) => page.$eval('.guide .tick', (tick) => tick.textContent.trim());

describe('guide', () => {
    it('pages channels in as the grid scrolls and draws only the rows in view', async () => {
        const page = await openPage(browser, serve.origin, '/guide');
        await page.waitForSelector('.guide .block:not(.placeholder)');
        const top = await rowIndices(page);
        assert.ok(top.length > 0 && top.length < 40, `${top.length} rows drawn`);
        await page.$eval('.guide .rows', (rows) => (rows.scrollTop = 200 * 52));
        await until('rows of the second page', async () => {
            const names = await page.$$eval('.guide .row .channel .name', (els) => els.map((el) => el.textContent));
            return (await rowIndices(page)).some((index) => index >= 200) && names.length > 0;
        });
        await page.close();
    });

    it('moves in time by buttons, keys and the wheel, and Now comes back', async () => {
        const page = await openPage(browser, serve.origin, '/guide');
        await page.waitForSelector('.guide .block:not(.placeholder)');
        const start = await firstTick(page);
        assert.equal(await page.$('.guide .toolbar .now'), null);
        await page.click('.guide .toolbar .later');
        await until('a later window', async () => (await firstTick(page)) !== start);
        assert.ok(await page.$('.guide .toolbar .now'));
        await page.click('.guide .toolbar .now');
        await until('the window at now', async () => (await firstTick(page)) === start);

        // Not while typing: the categories' search field keeps PageDown to itself.
        await page.focus('.groups-pane input');
        await page.keyboard.press('PageDown');
        assert.equal(await firstTick(page), start);
        await page.click('.guide .row[data-index="1"] .block');
        await page.keyboard.press('PageDown');
        await until('a page later', async () => (await firstTick(page)) !== start);
        await page.keyboard.press('PageUp');
        await until('back by a page', async () => (await firstTick(page)) === start);

        const box = await page.$eval('.guide .rows', (el) => {
            const r = el.getBoundingClientRect();
            return { x: r.x + r.width / 2, y: r.y + 20 };
        });
        await page.mouse.move(box.x, box.y);
        await page.mouse.wheel(80, 0);
        await until('the wheel moves half an hour', async () => (await firstTick(page)) !== start);
        await page.close();
    });

    it('opens the catch-up dialog of a past programme and plays it through the controller', async () => {
        const page = await openPage(browser, serve.origin, '/guide');
        await page.waitForSelector('.guide .block:not(.placeholder)');
        await page.click('.guide .toolbar .earlier');
        await page.click('.guide .toolbar .earlier');
        const past = await page.waitForSelector('.guide .row[data-index="0"] .block.past:not(.placeholder)');
        await past.click();
        await page.waitForSelector('.guide .hero .open-catchup');
        await page.click('.guide .hero .open-catchup');
        const entry = await page.waitForSelector('.catchup-dialog .entry');
        const title = await entry.$eval('.title', (el) => el.textContent);
        await page.click('.catchup-dialog .entry:last-child');
        const playing = await until('the catch-up item plays', () =>
            page.evaluate(() => {
                const { player } = window.__vexa_page;
                return player.now?.catchup && player.cu ? { title: player.now.catchup.title, cu: player.cu } : null;
            })
        );
        assert.ok(playing.title.length > 0, title);
        assert.ok(playing.cu.start < Date.now());
        assert.equal(await page.$('.catchup-dialog'), null);
        await page.close();
    });
});

describe('guide moves', () => {
    const windowStart = (page) => page.$eval('.guide .grid', (el) => Number(el.dataset.windowStart));

    it('jumps to a day from the day picker at the same time of day, and closes it on back', async () => {
        const page = await openPage(browser, serve.origin, '/guide');
        await page.waitForSelector('.guide .block:not(.placeholder)');
        const start = await windowStart(page);
        const tick = await firstTick(page);
        await page.click('.guide .toolbar .date');
        const days = await page.$$eval('.day-picker .day', (els) =>
            els.map((el) => ({ day: Number(el.dataset.day), today: el.classList.contains('today'), current: el.classList.contains('current') }))
        );
        assert.equal(days.length, 10);
        assert.deepEqual(
            days.map((d) => d.today),
            days.map((_, i) => i === 3)
        );
        assert.ok(days[3].current);
        await page.keyboard.press('Escape');
        await until('the picker closes on back', async () => (await page.$('.day-picker')) === null);

        await page.click('.guide .toolbar .date');
        await page.click('.day-picker .day:nth-child(6)');
        await until('two days later', async () => (await windowStart(page)) > start + 36 * 3_600_000);
        assert.equal(await page.$('.day-picker'), null);
        assert.equal(new Date(await windowStart(page)).getHours(), new Date(start).getHours());
        assert.equal(await firstTick(page), tick);
        assert.ok(await page.$('.guide .toolbar .now'));
        await page.close();
    });

    it('moves the window when keyboard focus leaves a block past its edge', async () => {
        const page = await openPage(browser, serve.origin, '/guide');
        await page.waitForSelector('.guide .row[data-index="1"] .block:not(.placeholder)');
        const start = await windowStart(page);
        const edge = await page.$$('.guide .row[data-index="1"] .block');
        const last = edge.at(-1);
        const lastEnd = Number(await last.getAttribute('data-end'));
        await last.click();
        await page.keyboard.press('ArrowRight'); // shows the focus
        await page.keyboard.press('ArrowRight');
        await until('a later window', async () => (await windowStart(page)) > start);
        const focused = await until('the next block focused in the same row', () =>
            page.$eval('.guide .rows', (rows) => {
                const el = rows.querySelector('.block.focused');
                return el ? { row: el.closest('.row').dataset.index, start: Number(el.dataset.start) } : null;
            })
        );
        assert.equal(focused.row, '1');
        assert.ok(focused.start >= lastEnd, `${focused.start} ≥ ${lastEnd}`);

        const moved = await windowStart(page);
        // Left through the blocks in view, then past the window's left edge.
        for (let i = 0; i < 12 && (await windowStart(page)) >= moved; i++) await page.keyboard.press('ArrowLeft');
        assert.ok((await windowStart(page)) < moved, 'an earlier window');
        const back = await until('a block focused after the move', () =>
            page.$eval('.guide .rows', (rows) => rows.querySelector('.block.focused')?.closest('.row').dataset.index)
        );
        assert.equal(back, '1');
        await page.close();
    });
});

// The TV guide section of the settings, on a playlist of three channels whose M3U names a
// guide of its own (the provider's, which cannot be removed here).
describe('guide sources settings', () => {
    let small;
    let ownGuide;
    let secondGuide;
    let ukId;

    // A guide of the given channels with one programme from an hour ago to three hours on.
    function tinyGuide(ids) {
        const stamp = (ms) => new Date(ms).toISOString().replace(/[-:T]/g, '').slice(0, 14) + ' +0000';
        const now = Date.now();
        const body = ids
            .map(
                (id) =>
                    `<channel id="${id}"><display-name>${id}</display-name></channel>` +
                    `<programme start="${stamp(now - 3_600_000)}" stop="${stamp(now + 3 * 3_600_000)}" channel="${id}"><title>On ${id}</title></programme>`
            )
            .join('\n');
        return `<?xml version="1.0" encoding="UTF-8"?>\n<tv>\n${body}\n</tv>\n`;
    }

    const sourcesOf = async () => (await serve.call('epg_sources', { playlistId: small })).answer;

    before(async () => {
        ukId = (await serve.call('settings_get', { key: 'activePlaylistId' })).answer;
        ownGuide = join(folder, 'own guide.xml');
        secondGuide = join(folder, 'second.xml');
        writeFileSync(ownGuide, tinyGuide(['s1.tv', 's2.tv', 's3.tv']));
        writeFileSync(secondGuide, tinyGuide(['s1.tv', 's2.tv']));
        const lines = [`#EXTM3U url-tvg="${ownGuide}"`];
        for (const id of ['s1', 's2', 's3'])
            lines.push(`#EXTINF:-1 tvg-id="${id}.tv" group-title="Small",${id}`, `http://127.0.0.1:9/live/${id}.ts`);
        const file = join(folder, 'small.m3u');
        writeFileSync(file, lines.join('\n') + '\n');
        const path = (await serve.call('playlist_import_file', { path: file })).answer;
        small = (await serve.call('playlist_add', { playlist: { name: 'small', type: 'M3U', url: path } })).answer;
        await until('the small playlist loads', async () => (await serve.call('sync_start', { playlistId: small })).answer);
        await until('its own guide is imported', async () => (await sourcesOf()).some((s) => s.lastSynced !== null), 120_000);
        await serve.call('settings_set', { key: 'activePlaylistId', value: small });
    });

    after(async () => {
        if (ukId !== undefined) await serve.call('settings_set', { key: 'activePlaylistId', value: ukId });
    });

    const rows = (page) =>
        page.$$eval('.guide-sources .source', (els) =>
            els.map((el) => ({
                id: el.dataset.id,
                selected: el.classList.contains('selected'),
                label: el.querySelector('.label').textContent.trim(),
                address: el.querySelector('.address').textContent.trim(),
                status: el.querySelector('.status').textContent.trim(),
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

        await addAddress(page, 'http://alice:s3cret@127.0.0.1:9/xmltv.php?username=alice&Password=s3cret&type=xml');
        await toast(page, 'Guide source added');
        await addAddress(page, secondGuide);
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
        await until('the second guide imported as the default', async () => {
            const row = (await rows(page)).find((r) => r.id === second.id);
            return row.selected && row.status.startsWith('Programmes for 2 channels · updated');
        }, 120_000);

        // Filling gaps imports again: the provider's guide fills the third channel, and the
        // unreachable address is not needed any more.
        await page.click('.guide-sources .fill input');
        await until('the gaps filled', async () => {
            const now = await rows(page);
            return (
                now.find((r) => r.id.startsWith('auto_')).status.startsWith('Filled 1 channels · updated') &&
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
