// Starts `vexa-dev serve` on a fresh data folder and headless Chromium (Debian's) against
// it; the page tests share one server and one browser.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));

// The shared real-world test data lies beside the checkout, or beside the folder of a git
// worktree (as the build finds it).
export function testdata(path) {
    const beside = join(root, '..', 'shared', 'testdata');
    const base = existsSync(beside) ? beside : join(root, '..', '..', 'shared', 'testdata');
    return join(base, path);
}
// playwright-core is installed with the page's packages.
const require = createRequire(join(root, 'web', 'package.json'));
const { chromium } = require('playwright-core');

const CHROMIUM_FLAGS = [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--no-first-run'
];

// `prepare`, when given, gets the data folder's XDG paths before the core starts, to lay
// down files the core reads at start (crash reports in the log folder, say). `caFile`, when
// given, is a test CA the core trusts (a loopback HTTPS fake's, such as vexa_fake_device's).
// `dataRoot`, when given, is the folder of an earlier run stopped with `keepData`.
export async function startServe({ prepare, caFile, dataRoot: earlier } = {}) {
    const dataRoot = earlier ?? mkdtempSync(join(tmpdir(), 'vexa-e2e-'));
    const env = {
        ...process.env,
        HOME: dataRoot,
        XDG_DATA_HOME: join(dataRoot, 'data'),
        XDG_CACHE_HOME: join(dataRoot, 'cache'),
        XDG_STATE_HOME: join(dataRoot, 'state'),
        XDG_CONFIG_HOME: join(dataRoot, 'config'),
        ...(caFile ? { VEXA_TEST_CA_FILE: caFile } : {})
    };
    prepare?.({ logDir: join(env.XDG_STATE_HOME, 'vexa-player', 'logs') });
    const tool = process.env.VEXA_DEV ?? join(root, 'build', 'vexa-dev');
    const child = spawn(tool, ['serve', '--port', '0'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    const port = await new Promise((resolve, reject) => {
        let out = '';
        const timer = setTimeout(() => reject(new Error(`vexa-dev serve did not start: ${out}`)), 120_000);
        child.once('exit', (code) => reject(new Error(`vexa-dev serve exited with ${code}: ${out}`)));
        child.stdout.on('data', (chunk) => {
            out += chunk;
            const match = /127\.0\.0\.1:(\d+)/.exec(out);
            if (match) {
                clearTimeout(timer);
                resolve(Number(match[1]));
            }
        });
    });
    const origin = `http://127.0.0.1:${port}`;
    return {
        origin,
        async call(name, args = {}) {
            let response;
            try {
                response = await fetch(`${origin}/ipc/${encodeURIComponent(name)}`, {
                    method: 'POST',
                    // As the page's bridge sends it: the tool refuses other content types. And a
                    // connection of its own per call, so that none lingers to hold up a stop.
                    headers: { 'Content-Type': 'application/json', Connection: 'close' },
                    body: JSON.stringify(args)
                });
            } catch (error) {
                // undici says only "fetch failed": name the call, the cause and whether the
                // server is still running.
                const cause = error.cause ? `${error.cause.code ?? ''} ${error.cause.message ?? error.cause}` : '';
                const alive = child.exitCode === null && child.signalCode === null;
                throw new Error(
                    `${name}: ${error.message} (${cause.trim()}); vexa-dev serve ${alive ? 'is running' : `ended (${child.exitCode ?? child.signalCode})`}`,
                    { cause: error }
                );
            }
            return { status: response.status, answer: await response.json() };
        },
        // The answer of a call that must succeed; any other status fails the test with it.
        async ok(name, args = {}) {
            const { status, answer } = await this.call(name, args);
            if (status !== 200) throw new Error(`${name}: ${JSON.stringify(answer)}`);
            return answer;
        },
        dataRoot,
        async stop({ keepData = false } = {}) {
            const exited = new Promise((resolve) => child.once('exit', resolve));
            child.kill('SIGTERM');
            await exited;
            if (!keepData) rmSync(dataRoot, { recursive: true, force: true });
        }
    };
}

export async function startBrowser() {
    // Profile, home and XDG folders of its own: Chromium writes its crash reports and caches
    // under HOME and XDG_CONFIG_HOME whatever the profile, and the runner's are not its to fill.
    const root = mkdtempSync(join(tmpdir(), 'vexa-chromium-'));
    const profile = join(root, 'profile');
    const env = {
        ...process.env,
        HOME: join(root, 'home'),
        XDG_CONFIG_HOME: join(root, 'config'),
        XDG_CACHE_HOME: join(root, 'cache')
    };
    for (const folder of [profile, env.HOME, env.XDG_CONFIG_HOME, env.XDG_CACHE_HOME]) mkdirSync(folder);
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
        headless: true,
        args: CHROMIUM_FLAGS,
        env,
        viewport: { width: 1280, height: 760 },
        locale: 'en-US'
    });
    // A browser step waits as long as `until` does: on a loaded machine a screen can take
    // well over Playwright's 30 s to answer what it always answers.
    context.setDefaultTimeout(60_000);
    return {
        context,
        async stop() {
            await context.close();
            rmSync(root, { recursive: true, force: true });
        }
    };
}

// Gives every page of the browser one gamepad that the test presses itself with `pressPad`.
// A press lasts exactly one poll of the page: the poll after the one that saw it finds the
// button up again, however long the frames take on a loaded machine (a press held past the
// page's repeat time would move twice).
export async function addTestPad(browser) {
    await browser.context.addInitScript(() => {
        const pad = {
            index: 0,
            id: 'test pad',
            connected: true,
            mapping: 'standard',
            timestamp: 0,
            axes: [0, 0, 0, 0],
            buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 }))
        };
        window.__pad = pad;
        navigator.getGamepads = () => {
            const press = window.__padPress;
            if (press?.seen) {
                pad.buttons[press.index].pressed = false;
                window.__padPress = null;
                press.resolve();
            } else if (press) {
                press.seen = true;
            }
            return [pad];
        };
    });
}

// Presses a button of the test pad for one poll of the page (12 up, 13 down, 14 left,
// 15 right, 0 the first) and waits until the page has seen it released.
export async function pressPad(page, button) {
    await page.evaluate(
        (index) =>
            new Promise((resolve) => {
                window.__padPress = { index, seen: false, resolve };
                window.__pad.buttons[index].pressed = true;
            }),
        button
    );
}

// Opens the page at `path` and waits until its development hooks are there.
export async function openPage(browser, origin, path = '/') {
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    page.on('console', (message) => {
        // Chromium asks the server for /favicon.ico on its own; the page never does. And it logs
        // every rejected call; the crash check expects diag_crashes to be refused while the core
        // lacks it, and goes on without a notice. The demo catalogue's pictures are not among
        // the page's files yet: the screens show a channel's letters in their place.
        const url = message.location().url ?? '';
        const expected =
            url.endsWith('/favicon.ico') ||
            url.endsWith('/ipc/diag_crashes') ||
            url.includes('/demo-art/') ||
            // A recording or download that holds no video has no video parameters to read.
            url.endsWith('/ipc/player_get_property') ||
            // Without a device service the update check and the device-record refresh fail,
            // and the page goes on without them.
            url.endsWith('/ipc/update_check') ||
            url.endsWith('/ipc/account_refresh');
        // Named with the address it concerns, so a failed load says what failed.
        if (message.type() === 'error' && !expected) errors.push(url ? `${message.text()} (${url})` : message.text());
    });
    await page.goto(origin + path);
    await page.waitForFunction(() => !!window.__vexa_dev);
    page.errors = errors;
    return page;
}

// Puts the page in a language through its settings and waits until the document reads in it.
export async function setLanguage(page, language) {
    await page.evaluate((id) => window.__vexa_dev.settings.updateSettings({ language: id }), language);
    await page.waitForFunction((id) => document.documentElement.lang === id, language);
}

// Two frames: a resize, a new language or a new view has been laid out, observed and drawn again.
export function settled(page) {
    return page.evaluate(async () => {
        await document.fonts.ready;
        for (let i = 0; i < 2; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
    });
}

// Screenshots of the page at both usual window sizes into the folder VEXA_E2E_SHOTS names, as
// NAME-WIDTH.png, when it is set; `before` runs before each (a pointer moved away, say). The
// page is left at the harness's own size.
export async function shootSizes(page, name, before = () => settled(page)) {
    const shots = process.env.VEXA_E2E_SHOTS;
    if (!shots) return;
    mkdirSync(shots, { recursive: true });
    for (const size of [{ width: 1024, height: 700 }, { width: 1280, height: 800 }]) {
        await page.setViewportSize(size);
        await before();
        await page.screenshot({ path: join(shots, `${name}-${size.width}.png`) });
    }
    await page.setViewportSize({ width: 1280, height: 760 });
}

// Settled once every finite animation and transition has ended (an endless spinner aside), and
// two frames have been drawn after them: what moved has then been measured where it stands.
export async function stilled(page) {
    await page.waitForFunction(() =>
        document
            .getAnimations()
            .every(
                (animation) =>
                    animation.playState !== 'running' || animation.effect?.getComputedTiming().endTime === Infinity
            )
    );
    await settled(page);
}

// Collects the payloads of the core's events of one name, from its event stream, into `into`;
// answers the function that stops listening.
export async function watchEvents(serve, name, into) {
    const controller = new AbortController();
    const response = await fetch(`${serve.origin}/events`, { signal: controller.signal });
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let buffered = '';
    (async () => {
        try {
            for (;;) {
                const { value, done } = await reader.read();
                if (done) return;
                buffered += decoder.decode(value, { stream: true });
                let end;
                while ((end = buffered.indexOf('\n\n')) >= 0) {
                    const frame = buffered.slice(0, end);
                    buffered = buffered.slice(end + 2);
                    const event = /^event: (.*)$/m.exec(frame)?.[1];
                    const data = /^data: (.*)$/m.exec(frame)?.[1];
                    if (event === name) into.push(JSON.parse(data));
                }
            }
        } catch {
            // aborted at the end
        }
    })();
    return () => controller.abort();
}

// Every text the page has shown in `selector` from now on, however briefly (toasts last a few
// seconds, the finished pill six: a loaded machine may not poll within them). Answers a
// function that reads them.
export async function watchTexts(page, selector) {
    await page.evaluate((watched) => {
        const seen = (window.__seen ??= {});
        seen[watched] = [];
        const look = () => {
            for (const element of document.querySelectorAll(watched)) {
                const shown = element.textContent.replace(/\s+/g, ' ').trim();
                if (!seen[watched].includes(shown)) seen[watched].push(shown);
            }
        };
        new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
        look();
    }, selector);
    return () => page.evaluate((watched) => window.__seen[watched], selector);
}

// Makes a clip of ten minutes of a small test picture in `folder` (its index first, so that
// the player reads it without ranges) and serves it at every address of a loopback server.
export async function startClipServer(folder) {
    const path = join(folder, 'clip.mp4');
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=25', '-t', '600', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', path]);
    const clip = readFileSync(path);
    const server = createServer((_request, response) => {
        response.writeHead(200, { 'Content-Type': 'video/mp4', 'Content-Length': clip.length }).end(clip);
    });
    return listenOnLoopback(server);
}

// Starts an HTTP server on a free loopback port: answers its origin and a stop that closes
// the connections a player keeps open.
export async function listenOnLoopback(server) {
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return {
        origin: `http://127.0.0.1:${server.address().port}`,
        stop() {
            server.closeAllConnections();
            return new Promise((resolve) => server.close(resolve));
        }
    };
}

// Waits until the main player plays (its clock moves, no error shows), failing with the
// player's own error text when playback fails instead.
export async function untilPlaying(page, what = 'playback') {
    await until(what, async () => {
        const state = await page.evaluate(() => {
            const player = window.__vexa_page.player;
            return { error: player.loadError, playing: !player.paused && player.timePos > 0 };
        });
        if (state.error) throw new Error(`${what} failed: ${state.error}`);
        return state.playing;
    }, 120_000);
}

// Waits for `check` to answer something true, and answers it; fails after the ceiling.
export async function until(what, check, ceilingMs = 60_000) {
    const end = Date.now() + ceilingMs;
    for (;;) {
        const value = await check();
        if (value) return value;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
}

// Loads a playlist already added: starts its load once no other load runs, and waits until
// that load is done (an import of the sample takes a while on a loaded machine).
export async function loadAdded(serve, playlistId) {
    await until('the load starts', async () => (await serve.call('sync_start', { playlistId })).answer === true);
    await until(
        'the load ends',
        async () => {
            const state = await serve.ok('sync_state');
            return state.status === 'done' && state.playlistId === playlistId;
        },
        120_000
    );
}

// A small playlist of every kind: three channels, three films and a series of two
// episodes, told apart by their addresses. Nothing plays them.
export const SAMPLE_M3U = [
    '#EXTM3U',
    '#EXTINF:-1 group-title="News",Alpha News',
    'http://127.0.0.1:9/live/alpha.ts',
    '#EXTINF:-1 group-title="Sport",Beta Sport',
    'http://127.0.0.1:9/live/beta.ts',
    '#EXTINF:-1 group-title="Kids",Gamma Kids',
    'http://127.0.0.1:9/live/gamma.ts',
    '#EXTINF:-1 group-title="Drama",First Film (2021)',
    'http://127.0.0.1:9/movie/u/p/101.mp4',
    '#EXTINF:-1 group-title="Comedy",Second Film (2019)',
    'http://127.0.0.1:9/movie/u/p/102.mkv',
    '#EXTINF:-1 group-title="Drama",Third Film (2020)',
    'http://127.0.0.1:9/movie/u/p/103.mkv',
    '#EXTINF:-1 group-title="Shows",Harbour Lights S01 E01',
    'http://127.0.0.1:9/series/u/p/201.mp4',
    '#EXTINF:-1 group-title="Shows",Harbour Lights S01 E02',
    'http://127.0.0.1:9/series/u/p/202.mp4',
    ''
].join('\n');
