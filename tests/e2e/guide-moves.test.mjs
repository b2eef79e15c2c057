// Moving the Guide's window by day and by keyboard focus, in headless Chromium against the
// real core: thirty channels with four days of programmes of varied lengths around now; the
// second channel's are all half an hour long, on the half hours, so that a block ends at each
// edge of the window.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { clearOfSlotEdge, loadPlaylist, xmltv } from './guide-fixtures.mjs';
import { openPage, setLanguage, startBrowser, startServe, until } from './harness.mjs';

const HOUR = 3_600_000;
const LENGTHS = [30, 60, 45, 90, 20, 120, 35];

let serve;
let browser;
let folder;

before(async () => {
    folder = mkdtempSync(join(tmpdir(), 'vexa-guide-moves-e2e-'));
    const from = Math.floor(Date.now() / HOUR) * HOUR - 48 * HOUR;
    const channels = Array.from({ length: 30 }, (_, i) => {
        const programmes = [];
        for (let at = from, n = i; at < from + 96 * HOUR; n++) {
            const end = at + (i === 1 ? 30 : LENGTHS[n % LENGTHS.length]) * 60_000;
            programmes.push([at, end, `Show ${n} on ${i}`]);
            at = end;
        }
        return { id: `c${i}.tv`, programmes };
    });
    const guidePath = join(folder, 'guide.xml');
    writeFileSync(guidePath, xmltv(channels));
    const lines = ['#EXTM3U'];
    channels.forEach(({ id }, i) => lines.push(`#EXTINF:-1 tvg-id="${id}" group-title="All",Channel ${i}`, `http://127.0.0.1:9/${i}.ts`));

    serve = await startServe();
    browser = await startBrowser();
    const playlistId = await loadPlaylist(serve, folder, 'moves', lines);
    const source = (await serve.call('epg_source_add', { playlistId, name: 'Moves', url: guidePath })).answer;
    await serve.call('epg_source_select', { playlistId, id: source.id });
    await serve.call('epg_import', { playlistId });
    await until(
        'the guide import',
        async () => (await serve.call('epg_coverage', { playlistId })).answer.withGuide === 30,
        120_000
    );
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    if (folder) rmSync(folder, { recursive: true, force: true });
});

const firstTick = (page) => page.$eval('.guide .tick', (tick) => tick.textContent.trim());

describe('guide moves', () => {
    const windowStart = (page) => page.$eval('.guide .grid', (el) => Number(el.dataset.windowStart));

    it('jumps to a day from the day picker at the same time of day, and closes it on back', async () => {
        await clearOfSlotEdge();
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
        // The day in view is the day of (window start + 1 hour): tomorrow during today's last hour.
        const dayInView = await page.evaluate((s) => {
            const d = new Date(s + 3_600_000);
            d.setHours(0, 0, 0, 0);
            return d.getTime();
        }, start);
        assert.deepEqual(
            days.filter((d) => d.current).map((d) => d.day),
            [dayInView]
        );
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

    it("writes today's date with the time as the page's language joins them", async () => {
        const page = await openPage(browser, serve.origin, '/');
        // Today at 15:06 whatever the hour of the run: the date button shows the time only when
        // the day in view is today, and that is tomorrow during today's last hour.
        const at = new Date();
        at.setHours(15, 6, 0, 0);
        await page.clock.setFixedTime(at);
        const header = () => page.$eval('.guide .toolbar .date', (el) => el.textContent.replace(/\s+/g, ' ').trim());
        const settings = (patch) => page.evaluate((values) => window.__vexa_dev.settings.updateSettings(values), patch);
        try {
            await page.goto(`${serve.origin}/guide`);
            await page.waitForFunction(() => !!window.__vexa_dev);
            await page.waitForSelector('.guide .toolbar .date');
            await until('the English date and time', async () => /^\w{3}, \w{3} \d{1,2}, 15:06$/.test(await header()));
            await setLanguage(page, 'ar');
            await until('the Arabic date', async () => /[\u0600-\u06ff]/.test(await header()));
            const arabic = await header();
            assert.ok(arabic.endsWith('15:06'), arabic);
            // Arabic joins with its own comma, never the Latin one.
            assert.ok(!arabic.includes(','), arabic);
            await settings({ timeFormat: '12h' });
            await until('the 12-hour clock', async () => (await header()).includes('03:06'));
            const twelve = await header();
            assert.ok(!twelve.includes(',') && twelve.endsWith('م'), twelve);
        } finally {
            await settings({ language: 'en', timeFormat: '24h' });
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it("names tomorrow during today's last hour, as the day picker does", async () => {
        const page = await openPage(browser, serve.origin, '/');
        const at = new Date();
        at.setHours(23, 40, 0, 0);
        await page.clock.setFixedTime(at);
        const tomorrow = new Date(at);
        tomorrow.setDate(tomorrow.getDate() + 1);
        await page.goto(`${serve.origin}/guide`);
        await page.waitForFunction(() => !!window.__vexa_dev);
        await page.waitForSelector('.guide .toolbar .date');
        const header = () => page.$eval('.guide .toolbar .date', (el) => el.textContent.replace(/\s+/g, ' ').trim());
        const day = String(tomorrow.getDate());
        await until(`tomorrow's date, ${day}`, async () => new RegExp(`\\b${day}\\b`).test(await header()));
        assert.deepEqual(page.errors, []);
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
        // The block beyond the edge takes the focus once the window has arrived.
        // The row of the focused block when it starts at or after `startFrom` and ends at or
        // before `endBy`, else null.
        const focusedIn = (startFrom, endBy) =>
            page.$eval(
                '.guide .rows',
                (rows, { startFrom, endBy }) => {
                    const el = rows.querySelector('.block.focused');
                    if (!el || Number(el.dataset.start) < startFrom || Number(el.dataset.end) > endBy) return null;
                    return el.closest('.row').dataset.index;
                },
                { startFrom, endBy }
            );
        const row = await until('the next block focused', () => focusedIn(lastEnd, Number.MAX_SAFE_INTEGER));
        assert.equal(row, '1');

        const moved = await windowStart(page);
        // Left through the blocks in view, then past the window's left edge.
        for (let i = 0; i < 12 && (await windowStart(page)) >= moved; i++) await page.keyboard.press('ArrowLeft');
        assert.ok((await windowStart(page)) < moved, 'an earlier window');
        const back = await until('the block before the edge focused', () =>
            focusedIn(0, moved)
        );
        assert.equal(back, '1');
        await page.close();
    });
});
