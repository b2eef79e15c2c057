// The Live TV screen with 100,000 channels, in headless Chromium against `vexa-dev serve`:
// the time from opening /live to its first channel rows painted, and a scroll from the top
// of the list to its end, one step per frame, counting frames longer than 50 ms. Prints its
// figures; no test runs it.
//
//   bash scripts/build vexa-dev && bash scripts/build-web
//   node bench/live_screen_bench.mjs [channels]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, startBrowser, startServe } from '../tests/e2e/harness.mjs';
import { median, timeToPaint, until } from './page_timing.mjs';

const CHANNELS = Number(process.argv[2] ?? 100_000);
const GROUPS = 40;
const SCROLL_FRAMES = 300;
const LONG_FRAME_MS = 50;
const RUNS = 5;

function playlistText(count) {
    const lines = ['#EXTM3U'];
    for (let i = 0; i < count; i++) {
        lines.push(
            `#EXTINF:-1 tvg-id="ch${i}.bench" tvg-logo="" group-title="Group ${i % GROUPS}",Channel ${i + 1}`,
            `http://127.0.0.1:9/stream/${i}.m3u8`
        );
    }
    return `${lines.join('\n')}\n`;
}

const folder = mkdtempSync(join(tmpdir(), 'vexa-bench-live-'));
const serve = await startServe();
const browser = await startBrowser();
try {
    const file = join(folder, 'bench.m3u');
    writeFileSync(file, playlistText(CHANNELS));
    const path = (await serve.call('playlist_import_file', { path: file })).answer;
    const playlistId = (await serve.call('playlist_add', { playlist: { name: 'bench', type: 'M3U', url: path } }))
        .answer;
    const importStart = Date.now();
    await serve.call('sync_start', { playlistId });
    await until(async () => (await serve.call('sync_state')).answer.status === 'done', 600_000);
    console.log(`import of ${CHANNELS} channels: ${Date.now() - importStart} ms`);

    const page = await openPage(browser, serve.origin, '/');
    await page.waitForFunction(() => window.__vexa_dev.app.ready);
    const firstRows = [];
    for (let run = 0; run < RUNS; run++) {
        await page.click('a[href="/"]').catch(() => {});
        await page.waitForFunction(() => !document.querySelector('.channels'));
        // From the click on the Live TV tab to the first frame painted after rows exist.
        const { ms } = await timeToPaint(page, 'a[href="/live"]', '.channels .vrow .name');
        firstRows.push(ms);
    }
    console.log(`open /live → first rows painted: median ${median(firstRows).toFixed(0)} ms of ${firstRows.map((v) => v.toFixed(0)).join(', ')}`);

    const scroll = await page.evaluate(
        ({ frames, longMs }) =>
            new Promise((resolve) => {
                const box = document.querySelector('.channels .viewport');
                const end = box.scrollHeight - box.clientHeight;
                const durations = [];
                let last = performance.now();
                let step = 0;
                const frame = (now) => {
                    durations.push(now - last);
                    last = now;
                    if (step > frames) {
                        resolve({
                            frames: durations.length,
                            long: durations.filter((ms) => ms > longMs).length,
                            worst: Math.max(...durations),
                            rows: document.querySelectorAll('.channels .vrow').length
                        });
                        return;
                    }
                    box.scrollTop = (end * step++) / frames;
                    requestAnimationFrame(frame);
                };
                requestAnimationFrame(frame);
            }),
        { frames: SCROLL_FRAMES, longMs: LONG_FRAME_MS }
    );
    console.log(
        `scroll top → bottom in ${scroll.frames} frames: ${scroll.long} longer than ${LONG_FRAME_MS} ms, ` +
            `worst ${scroll.worst.toFixed(0)} ms, ${scroll.rows} rows drawn at the end`
    );
    await page.close();
} finally {
    await browser.stop();
    await serve.stop();
    rmSync(folder, { recursive: true, force: true });
}
