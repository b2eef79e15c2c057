// The Guide screen over 700 channels with 14 days of programmes each, in headless Chromium
// against `vexa-dev serve`: the playlist and its XMLTV guide are written at run time and
// imported through the real commands. Measures the time from opening the Guide to its first
// programme blocks painted, and counts frames longer than 50 ms while paging down through
// the channels and while paging forward in time. Prints its figures; no test runs it.
//
//   bash scripts/build vexa-dev && bash scripts/build-web
//   node bench/guide_screen_bench.mjs [channels] [days]
import { createWriteStream, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { once } from 'node:events';
import { openPage, startBrowser, startServe } from '../tests/e2e/harness.mjs';
import { median, timeToPaint, until } from './page_timing.mjs';

const CHANNELS = Number(process.argv[2] ?? 700);
const DAYS = Number(process.argv[3] ?? 14);
const GROUPS = 12;
const LONG_FRAME_MS = 50;
const RUNS = 5;
const PAGE_EVERY_MS = 150;
const TIME_PAGES = 8;
const HOUR = 3_600_000;
// Programme lengths in minutes, repeated along each channel's day.
const LENGTHS = [30, 60, 45, 15, 90, 30, 120, 25, 35, 60];

function playlistText() {
    const lines = ['#EXTM3U'];
    for (let i = 0; i < CHANNELS; i++)
        lines.push(
            `#EXTINF:-1 tvg-id="ch${i}.bench" group-title="Group ${i % GROUPS}",Channel ${i + 1} with a rather long name`,
            `http://127.0.0.1:9/stream/${i}.ts`
        );
    return `${lines.join('\n')}\n`;
}

const stamp = (ms) => new Date(ms).toISOString().replace(/[-:T]/g, '').slice(0, 14) + ' +0000';

// Half the days before now, half after, so the purge of programmes that ended 14 days ago
// keeps them all. Written as a stream: the document is tens of megabytes.
async function writeGuide(file) {
    const out = createWriteStream(file);
    const write = async (text) => {
        if (!out.write(text)) await once(out, 'drain');
    };
    const from = Math.floor((Date.now() - (DAYS / 2) * 24 * HOUR) / HOUR) * HOUR;
    const to = from + DAYS * 24 * HOUR;
    let count = 0;
    await write('<?xml version="1.0" encoding="UTF-8"?>\n<tv generator-info-name="bench">\n');
    for (let i = 0; i < CHANNELS; i++)
        await write(`<channel id="ch${i}.bench"><display-name>Channel ${i + 1}</display-name></channel>\n`);
    for (let i = 0; i < CHANNELS; i++) {
        let at = from;
        for (let n = i; at < to; n++) {
            const end = at + LENGTHS[n % LENGTHS.length] * 60_000;
            await write(
                `<programme start="${stamp(at)}" stop="${stamp(end)}" channel="ch${i}.bench">` +
                    `<title>Programme ${n} of channel ${i + 1}, a title long enough to be cut</title>` +
                    `<desc>What happens in programme ${n}.</desc><category>Bench</category></programme>\n`
            );
            at = end;
            count++;
        }
    }
    await write('</tv>\n');
    out.end();
    await once(out, 'finish');
    return count;
}

const load = () =>
    loadavg()
        .map((v) => v.toFixed(2))
        .join(' ');

// Runs `step(i)` in the page every PAGE_EVERY_MS until it answers false, recording every
// frame's length meanwhile.
function framesWhile(page, stepSource, pauseMs, longMs) {
    return page.evaluate(
        ({ stepSource, pauseMs, longMs }) =>
            new Promise((resolve) => {
                const step = new Function('i', stepSource);
                const durations = [];
                let last = performance.now();
                let next = last;
                let i = 0;
                let done = false;
                let settleUntil = 0;
                const frame = (now) => {
                    durations.push(now - last);
                    last = now;
                    if (!done && now >= next) {
                        if (step(i++) === false) {
                            done = true;
                            settleUntil = now + 500;
                        }
                        next = now + pauseMs;
                    }
                    if (done && now >= settleUntil) {
                        resolve({
                            steps: i,
                            frames: durations.length,
                            long: durations.filter((ms) => ms > longMs).length,
                            worst: Math.max(...durations)
                        });
                        return;
                    }
                    requestAnimationFrame(frame);
                };
                requestAnimationFrame(frame);
            }),
        { stepSource, pauseMs, longMs }
    );
}

const folder = mkdtempSync(join(tmpdir(), 'vexa-bench-guide-'));
const serve = await startServe();
const browser = await startBrowser();
try {
    console.log(`load average at start: ${load()}`);
    const playlistFile = join(folder, 'bench.m3u');
    writeFileSync(playlistFile, playlistText());
    const guideFile = join(folder, 'guide.xml');
    const programmes = await writeGuide(guideFile);
    const path = (await serve.call('playlist_import_file', { path: playlistFile })).answer;
    const playlistId = (await serve.call('playlist_add', { playlist: { name: 'bench', type: 'M3U', url: path } }))
        .answer;
    await serve.call('sync_start', { playlistId });
    await until(async () => {
        const state = (await serve.call('sync_state')).answer;
        return state.status === 'done' && state.playlistId === playlistId;
    }, 600_000);

    const importStart = Date.now();
    const source = (await serve.call('epg_source_add', { playlistId, name: 'bench', url: guideFile })).answer;
    await serve.call('epg_source_select', { playlistId, id: source.id });
    await serve.call('epg_import', { playlistId });
    await until(async () => {
        const sources = (await serve.call('epg_sources', { playlistId })).answer;
        return sources.find((s) => s.id === source.id)?.lastSynced != null;
    }, 900_000);
    const coverage = (await serve.call('epg_coverage', { playlistId })).answer;
    console.log(
        `guide import of ${programmes} programmes for ${CHANNELS} channels over ${DAYS} days: ` +
            `${Date.now() - importStart} ms (${coverage.withGuide} of ${coverage.channels} channels with programmes)`
    );

    // The two calls the first grid waits for, straight from here: a page of channels and the
    // programmes of the rows in view over the fetched window.
    const callMs = async (name, args) => {
        const times = [];
        for (let run = 0; run < RUNS; run++) {
            const start = performance.now();
            await serve.call(name, args);
            times.push(performance.now() - start);
        }
        return median(times).toFixed(0);
    };
    const hourNow = Math.floor(Date.now() / HOUR) * HOUR;
    const ids = Array.from({ length: 36 }, (_, i) => `ch${i}.bench`);
    console.log(
        `channels_query of 150 channels: median ${await callMs('channels_query', { query: { playlistId, offset: 0, limit: 150 } })} ms; ` +
            `epg_range of 36 channels over 7 hours: median ${await callMs('epg_range', { tvgIds: ids, from: hourNow - HOUR, to: hourNow + 6 * HOUR })} ms`
    );

    const page = await openPage(browser, serve.origin, '/');
    await page.waitForFunction(() => window.__vexa_dev.app.ready);
    const firstGrid = [];
    const stages = [];
    for (let run = 0; run < RUNS; run++) {
        await page.click('a[href="/"]').catch(() => {});
        await page.waitForFunction(() => !document.querySelector('.guide'));
        // From the click on the Guide entry to the first frame painted after programme blocks
        // exist, with the moments the screen and its channel rows appeared.
        const timing = await timeToPaint(page, 'a[href="/guide"]', '.guide .block:not(.placeholder)', {
            screen: '.guide',
            channels: '.guide .row .channel'
        });
        firstGrid.push(timing.ms);
        stages.push(timing.seen);
    }
    const stageMedian = (name) => median(stages.map((seen) => seen[name] ?? NaN)).toFixed(0);
    console.log(
        `open the Guide → first grid painted: median ${median(firstGrid).toFixed(0)} ms of ` +
            `${firstGrid.map((v) => v.toFixed(0)).join(', ')}; screen mounted at ${stageMedian('screen')} ms, ` +
            `channel rows at ${stageMedian('channels')} ms (load ${load()})`
    );

    const rows = await framesWhile(
        page,
        `const box = document.querySelector('.guide .rows');
         if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) return false;
         box.scrollTop += box.clientHeight;`,
        PAGE_EVERY_MS,
        LONG_FRAME_MS
    );
    const drawn = await page.$$eval('.guide .row .block:not(.placeholder)', (els) => els.length);
    console.log(
        `page down through ${CHANNELS} channels (${rows.steps} pages, one each ${PAGE_EVERY_MS} ms): ` +
            `${rows.frames} frames, ${rows.long} longer than ${LONG_FRAME_MS} ms, worst ${rows.worst.toFixed(0)} ms; ` +
            `${drawn} programme blocks drawn at the end (load ${load()})`
    );

    const time = await framesWhile(
        page,
        `if (i >= ${TIME_PAGES}) return false;
         document.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageDown', bubbles: true }));`,
        PAGE_EVERY_MS * 3,
        LONG_FRAME_MS
    );
    console.log(
        `page forward in time ${TIME_PAGES} times (one each ${PAGE_EVERY_MS * 3} ms, gliding): ` +
            `${time.frames} frames, ${time.long} longer than ${LONG_FRAME_MS} ms, worst ${time.worst.toFixed(0)} ms (load ${load()})`
    );
    await page.close();
} finally {
    await browser.stop();
    await serve.stop();
    rmSync(folder, { recursive: true, force: true });
}
