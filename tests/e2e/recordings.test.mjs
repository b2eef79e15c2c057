// The Recordings screen, the download pill, the guide's record control and the details
// pages' downloads in headless Chromium against the real core: recordings and downloads in
// every state, made through the core's own commands from a loopback media server that the
// test holds (an endless live stream, files, a transfer held half way, missing addresses).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { loadPlaylist, xmltv } from './guide-fixtures.mjs';
import { addTestPad, openPage, pressPad, startBrowser, startServe, until, watchTexts } from './harness.mjs';

const HOUR = 3_600_000;
const SLOW_TOTAL = 4_000_000;

let serve;
let browser;
let files;
let media;
let playlistId;
const ids = {};

// The loopback media server: live streams that never end, a poster picture, 404s for every
// address that says "missing", a file ("slow.mp4") whose transfer stops a quarter of the way
// until the test releases it, and a small file for every other address.
async function startMedia(poster) {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const server = createServer((request, response) => {
        const path = new URL(request.url, 'http://127.0.0.1').pathname;
        if (path.startsWith('/live/')) {
            response.writeHead(200, { 'Content-Type': 'video/mp2t' });
            const packets = Buffer.alloc(188 * 40, 0x47);
            const timer = setInterval(() => response.write(packets), 50);
            response.on('close', () => clearInterval(timer));
        } else if (path === '/poster.jpg') {
            response.writeHead(200, { 'Content-Type': 'image/jpeg', 'Content-Length': poster.length }).end(poster);
        } else if (path.includes('missing')) {
            response.writeHead(404).end('not found');
        } else if (path.endsWith('/slow.mp4')) {
            // A quarter at once, then a trickle that keeps the transfer alive and reporting
            // its progress, the rest once released.
            response.writeHead(200, { 'Content-Type': 'video/mp4', 'Content-Length': SLOW_TOTAL });
            let sent = SLOW_TOTAL / 4;
            response.write(Buffer.alloc(sent, 2));
            const trickle = setInterval(() => {
                if (sent >= SLOW_TOTAL / 2) return;
                response.write(Buffer.alloc(1000, 2));
                sent += 1000;
            }, 250);
            response.on('close', () => clearInterval(trickle));
            held.then(() => {
                clearInterval(trickle);
                response.end(Buffer.alloc(SLOW_TOTAL - sent, 2));
            });
        } else {
            response.writeHead(200, { 'Content-Type': 'video/mp4', 'Content-Length': 300_000 }).end(Buffer.alloc(300_000, 1));
        }
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return {
        origin: `http://127.0.0.1:${server.address().port}`,
        release,
        stop() {
            server.closeAllConnections();
            return new Promise((resolve) => server.close(resolve));
        }
    };
}

const call = (name, args) => serve.ok(name, args);

const downloads = () => call('downloads_list');
const recordings = () => call('recordings_list');
const downloadOf = async (id) => (await downloads()).find((row) => row.id === id);
const recordingOf = async (id) => (await recordings()).find((row) => row.id === id);

// The words as read: the marks that keep each part of a line in its own direction left out.
const texts = (page, selector) =>
    page.$$eval(selector, (elements) =>
        elements.map((element) => element.textContent.replace(/[\u2066-\u2069]/g, '').replace(/\s+/g, ' ').trim())
    );
const text = async (page, selector) => (await texts(page, selector))[0] ?? '';

// The bodies of the commands the page sends from now on, by name.
function sent(page) {
    const calls = [];
    page.on('request', (request) => {
        const match = /\/ipc\/([^?]+)$/.exec(request.url());
        if (match) calls.push({ name: decodeURIComponent(match[1]), args: JSON.parse(request.postData() || '{}') });
    });
    return (name) => calls.filter((entry) => entry.name === name).map((entry) => entry.args);
}

before(async () => {
    files = mkdtempSync(join(tmpdir(), 'vexa-recordings-'));
    const posterPath = join(files, 'poster.jpg');
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=120x180', '-frames:v', '1', posterPath]);
    media = await startMedia(readFileSync(posterPath));
    serve = await startServe();
    browser = await startBrowser();
    await addTestPad(browser);

    // Programmes now and later on the recorded channel, so the guide can record both.
    // Whole minutes from now: the programme on air stays on air for the whole file, whenever
    // it runs (a whole hour would end it at the next o'clock).
    const from = Math.floor(Date.now() / 60_000) * 60_000;
    const guidePath = join(files, 'guide.xml');
    writeFileSync(
        guidePath,
        xmltv([
            {
                id: 'alpha.tv',
                programmes: [
                    [from - 6 * HOUR, from + HOUR, 'Morning Block'],
                    [from + 2 * HOUR, from + 3 * HOUR, 'Late Show'],
                    [from + HOUR, from + 2 * HOUR, 'Noon Block'],
                    [from + 3 * HOUR, from + 9 * HOUR, 'Night Block']
                ]
            }
        ])
    );
    playlistId = await loadPlaylist(serve, files, 'rec', [
        '#EXTM3U',
        `#EXTINF:-1 tvg-id="alpha.tv" group-title="News",Alpha News`,
        `${media.origin}/live/alpha.ts`,
        `#EXTINF:-1 group-title="News",Gone TV`,
        `${media.origin}/missing/gone.ts`,
        `#EXTINF:-1 group-title="Drama",Done Film (2020)`,
        `${media.origin}/movie/u/p/done.mp4`,
        `#EXTINF:-1 group-title="Drama",Slow Film (2021)`,
        `${media.origin}/movie/u/p/slow.mp4`,
        `#EXTINF:-1 group-title="Drama",Fresh Film (2022)`,
        `${media.origin}/movie/u/p/fresh.mp4`,
        `#EXTINF:-1 group-title="Shows",Harbour Lights S01 E01`,
        `${media.origin}/series/u/p/h101.mp4`,
        `#EXTINF:-1 group-title="Shows",Harbour Lights S01 E02`,
        `${media.origin}/series/u/p/h102.mp4`,
        `#EXTINF:-1 group-title="Shows",Harbour Lights S02 E01`,
        `${media.origin}/series/u/p/missing201.mp4`
    ]);
    await call('settings_set', { key: 'activePlaylistId', value: playlistId });
    const source = await call('epg_source_add', { playlistId, name: 'Rec', url: guidePath });
    await call('epg_source_select', { playlistId, id: source.id });
    await call('epg_import', { playlistId });
    await until('the guide import', async () => (await call('epg_coverage', { playlistId })).withGuide === 1, 120_000);

    const channels = await call('channels_query', { query: { playlistId, limit: 10 } });
    ids.alpha = channels.find((channel) => channel.name === 'Alpha News');
    ids.gone = channels.find((channel) => channel.name === 'Gone TV');
    const query = { playlistId, genre: null, favoritesOnly: false, watchedOnly: false, search: null, sort: 'default', offset: 0, limit: 50, hiddenGenres: [] };
    const movies = await call('vod_query', { query });
    for (const name of ['Done', 'Slow', 'Fresh']) ids[name] = movies.find((movie) => movie.name.startsWith(name)).id;
    ids.series = (await call('series_query', { query }))[0].id;
    const detail = await call('series_detail', { id: ids.series, refresh: false });
    ids.episodes = detail.info.episodes;
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    await media?.stop();
    if (files) rmSync(files, { recursive: true, force: true });
});

const episodeDownload = (episode, extra = {}) => ({
    kind: 'EPISODE',
    refId: ids.series,
    episodeId: episode.id,
    title: `Harbour Lights S${String(episode.season).padStart(2, '0')}E${String(episode.episode_num).padStart(2, '0')}`,
    url: `${media.origin}/file/${episode.id}.mp4`,
    meta: { seriesId: ids.series, seriesName: 'Harbour Lights', season: episode.season, episode: episode.episode_num, poster: `${media.origin}/poster.jpg` },
    ...extra
});

describe('recordings tab', () => {
    it('lists recordings in every state, and stops, cancels, plays and deletes them', async () => {
        const page = await openPage(browser, serve.origin, '/recordings');
        await page.waitForSelector('.recordings-screen .chip.active[data-tab="recordings"]');
        await until('the empty text', async () => (await text(page, '.recordings-screen .empty')).startsWith('No recordings yet.'));

        const alpha = { channelId: ids.alpha.id, channelName: 'Alpha News', streamUrl: ids.alpha.streamUrl };
        const now = Date.now();
        const scheduled = await call('recording_add', { rec: { ...alpha, title: 'Evening Show', start: now + 3 * HOUR, end: now + 4 * HOUR } });
        const running = await call('recording_add', { rec: { ...alpha } });
        const short = await call('recording_add', { rec: { ...alpha, title: 'Short Clip', start: now, end: now + 3000 } });
        const failed = await call('recording_add', {
            rec: { channelId: ids.gone.id, channelName: 'Gone TV', streamUrl: ids.gone.streamUrl, title: 'Lost Show' }
        });
        // The short window ends complete once the stream's first bytes came within it; on a
        // machine too busy to open the stream in those three seconds it holds nothing and fails
        // as such. Either way it ends, and its row says which.
        await until('the short one ended', async () => ['COMPLETED', 'FAILED'].includes((await recordingOf(short)).state), 120_000).catch(
            async (error) => {
                throw new Error(`${error.message}; its row: ${JSON.stringify(await recordingOf(short))}`);
            }
        );
        const shortEnd = await recordingOf(short);
        if (shortEnd.state === 'FAILED') {
            assert.equal(shortEnd.sizeBytes, 0);
            assert.equal(shortEnd.error, 'Nothing was recorded: the stream sent no data');
        } else {
            assert.ok(shortEnd.sizeBytes > 0, 'a completed recording holds data');
        }
        await until('the missing stream failed', async () => (await recordingOf(failed)).state === 'FAILED', 120_000);
        await until('the running one writes', async () => (await recordingOf(running)).sizeBytes > 0, 120_000);

        const row = (id) => `.recording[data-id="${id}"]`;
        await until('the page follows', async () => (await page.$$('.recording')).length === 4);
        await until('the running size shown', async () => / · \d+(\.\d+)? [KMG]B$/.test(await text(page, `${row(running)} .line`)));
        // The rows as drawn match the core's list, newest first (the running one's size moves
        // on, so both are read until they agree).
        const drawn = () =>
            page.$$eval('.recording', (items) =>
                items.map((item) => [
                    item.querySelector('.title').textContent.trim(),
                    item.querySelector('.state').textContent.trim(),
                    !!item.querySelector('.state .dot'),
                    [...item.querySelectorAll('.actions button:not(.delete)')].map((b) => b.textContent.trim()).join()
                ])
            );
        const listed = async () =>
            (await recordings()).map((r) => {
                const title = r.title ?? r.channelName;
                if (r.id === scheduled) return [title, 'Scheduled', false, 'Cancel'];
                if (r.id === running) return ['Alpha News', 'Recording', true, 'Stop'];
                if (r.id === short && r.state === 'COMPLETED') return [title, 'Completed', false, 'Play'];
                return [title, 'Failed', false, ''];
            });
        await until('the rows as listed', async () => JSON.stringify(await drawn()) === JSON.stringify(await listed()));
        assert.match(await text(page, `${row(failed)} .error`), /404/);
        assert.match(await text(page, `${row(scheduled)} .line`), /^Alpha News · .+ – .+$/);

        // Cancel and Stop go through the core; the list follows its event.
        await page.click(`${row(scheduled)} button.cancel`);
        await until('cancelled', async () => (await text(page, `${row(scheduled)} .state`)) === 'Stopped');
        await page.click(`${row(running)} button.stop`);
        await until('stopped', async () => (await text(page, `${row(running)} .state`)) === 'Stopped', 60_000);
        await until('its play button', async () => !!(await page.$(`${row(running)} button.play`)));

        // Play hands the recording's file to the player under its title (the channel's name
        // for one without a title).
        const file = (await recordingOf(running)).filePath;
        await page.click(`${row(running)} button.play`);
        await until('the file plays', () => page.evaluate(() => window.__vexa_page.player.now?.kind === 'url'));
        assert.deepEqual(await page.evaluate(() => ({ ...window.__vexa_page.player.now })), { kind: 'url', url: file, title: 'Alpha News' });
        await page.evaluate(() => window.__vexa_page.player.stop());
        await until('the player closed', () => page.evaluate(() => window.__vexa_page.player.view === 'hidden'));

        // The recording without a title is deleted under its channel's name, with its file,
        // from the keyboard: the dialog opens on Cancel.
        const untitled = (await recordingOf(running)).filePath;
        assert.ok(existsSync(untitled));
        await page.hover(`${row(running)} button.delete`);
        await page.keyboard.press('ArrowDown'); // the first key only shows the focus
        await page.keyboard.press('Enter');
        await page.waitForSelector('[role=dialog]');
        assert.equal(await text(page, '[role=dialog] p'), 'Delete "Alpha News" and its file?');
        await until('Cancel focused', async () => (await text(page, '[role=dialog] .focused')) === 'Cancel');
        await page.click('[role=dialog] button.confirm');
        await until('the row gone', async () => !(await page.$(row(running))));
        assert.equal(await page.$('[role=dialog]'), null);
        assert.equal(existsSync(untitled), false, 'the file went with it');
        assert.equal((await recordingOf(running)), undefined);
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});

describe('downloads tab', () => {
    it('shows downloads in every state, grouped by series and season, with their actions and dialogs', async () => {
        const [s1e1, s1e2] = ids.episodes['1'];
        const [s2e1] = ids.episodes['2'];
        const done = await call('download_add', {
            download: {
                kind: 'MOVIE',
                refId: ids.Done,
                title: 'Done Film (2020)',
                url: `${media.origin}/file/done.mp4`,
                meta: { title: 'Done Film', year: 2020, genre: 'Drama', runtime: 100, poster: `${media.origin}/poster.jpg` }
            }
        });
        await until('the film downloaded with its poster', async () => {
            const row = await downloadOf(done);
            return row.state === 'COMPLETED' && row.meta?.posterFile;
        });
        const failed = await call('download_add', { download: episodeDownload(s2e1, { url: `${media.origin}/missing/h201.mp4` }) });
        await until('the missing episode failed', async () => (await downloadOf(failed)).state === 'FAILED');
        const slow = await call('download_add', {
            download: { kind: 'MOVIE', refId: ids.Slow, title: 'Slow Film (2021)', url: `${media.origin}/slow/slow.mp4`, meta: { title: 'Slow Film', year: 2021 } }
        });
        await until('the slow film under way', async () => {
            const row = await downloadOf(slow);
            return row.state === 'DOWNLOADING' && row.doneBytes > 0 && row.totalBytes === SLOW_TOTAL;
        });
        const queued = await call('download_add', { download: episodeDownload(s1e1) });
        const paused = await call('download_add', { download: episodeDownload(s1e2) });
        await call('download_pause', { id: paused });
        const other = await call('download_add', {
            download: episodeDownload({ id: 'extra-7', season: 0, episode_num: 7 }, {
                title: 'Harbour Lights extra',
                meta: { seriesId: ids.series, seriesName: 'Harbour Lights', episode: 7 }
            })
        });
        assert.deepEqual(
            (await downloads()).map((row) => [row.id, row.state]),
            [[other, 'QUEUED'], [paused, 'PAUSED'], [queued, 'QUEUED'], [slow, 'DOWNLOADING'], [failed, 'FAILED'], [done, 'COMPLETED']]
        );

        const page = await openPage(browser, serve.origin, '/recordings?tab=downloads');
        const commands = sent(page);
        await page.waitForSelector('.recordings-screen .chip.active[data-tab="downloads"]');
        await until('the list', async () => (await page.$$('.download')).length === 6);
        assert.equal(await text(page, '.toolbar .count'), '6 downloads');
        // The held transfer reports what it wrote a little later than it wrote it: sizes are
        // matched by their form.
        assert.match(await text(page, '.toolbar .summary'), /^3 downloading or queued · 1 paused · 1 failed · 1 done · \d+(\.\d)? [KM]B$/);
        assert.deepEqual(await texts(page, '.toolbar button'), ['Pause all', 'Resume all', 'Delete all']);

        // One series group, opened since it downloads, with its seasons in order.
        assert.deepEqual(await texts(page, '.section h2'), ['Series', 'Movies']);
        assert.equal(await text(page, '.group .name'), 'Harbour Lights');
        assert.equal(await text(page, '.group .head .line'), '0 of 4 episodes · 3 seasons');
        assert.equal(await page.getAttribute('.group .head', 'aria-expanded'), 'true');
        assert.deepEqual(await texts(page, '.season h3'), ['Other episodes', 'Season 1', 'Season 2']);
        assert.deepEqual(await texts(page, '.season[data-season="1"] .download .label'), ['E01', 'E02']);
        const state = (id) => text(page, `.download[data-id="${id}"] .state`);
        // The slow film's share moves on while it is read: matched by its form.
        const states = await Promise.all([done, slow, queued, paused, failed, other].map(state));
        assert.match(states[1], /^\d+%$/);
        assert.deepEqual(
            states.map((shown, i) => (i === 1 ? '%' : shown)),
            ['Downloaded', '%', 'Queued', 'Paused', 'Failed', 'Queued']
        );
        assert.deepEqual(await texts(page, '.movies .download .label'), ['Slow Film (2021)', 'Done Film (2020)']);
        assert.equal(await text(page, `.download[data-id="${done}"] .details`), 'Drama · 1 hr 40 min · 300 kB');
        assert.match(await text(page, `.download[data-id="${slow}"] .details`), /^\d+(\.\d)? [kM]B \/ 4\.0 MB$/);
        assert.ok(await page.$(`.download[data-id="${slow}"] .bar`), 'a bar while it downloads');
        const failure = (await downloadOf(failed)).error;
        assert.ok(failure);
        assert.equal(await text(page, `.download[data-id="${failed}"] .error`), failure);
        // A failed row is offered again as a retry, a paused one as a resume.
        assert.equal(await page.getAttribute(`.download[data-id="${failed}"] button.resume`, 'aria-label'), 'Retry');
        assert.equal(await page.getAttribute(`.download[data-id="${paused}"] button.resume`, 'aria-label'), 'Resume');

        // The saved pictures come through the local-file address of the dev server.
        const doneRow = await downloadOf(done);
        const poster = `.download[data-id="${done}"] .picture img`;
        await until('the poster drawn', () => page.$eval(poster, (img) => img.complete && img.naturalWidth > 0).catch(() => false));
        assert.equal(await page.getAttribute(poster, 'src'), `${serve.origin}/asset/${encodeURIComponent(doneRow.meta.posterFile)}`);
        await until('the series poster drawn', () => page.$eval('.group .poster img', (img) => img.complete && img.naturalWidth > 0).catch(() => false));
        // Nothing outside the media folder is served through it.
        assert.equal((await fetch(`${serve.origin}/asset/${encodeURIComponent(join(files, 'poster.jpg'))}`)).status, 404);
        const escape = `${doneRow.meta.posterFile.replace(/[^/]+$/, '')}../../../../${files.slice(1)}/poster.jpg`;
        assert.equal((await fetch(`${serve.origin}/asset/${encodeURIComponent(escape)}`)).status, 404);

        // Pause and resume one row.
        await page.click(`.download[data-id="${queued}"] button.pause`);
        await until('paused', async () => (await state(queued)) === 'Paused');
        await page.click(`.download[data-id="${queued}"] button.resume`);
        await until('queued again', async () => (await state(queued)) === 'Queued');

        // One row deleted without its files: the box is ticked on opening, untick it.
        await page.click(`.download[data-id="${other}"] button.delete`);
        await page.waitForSelector('[role=dialog]');
        assert.equal(await text(page, '[role=dialog] h2'), 'Delete downloads');
        assert.equal(await text(page, '[role=dialog] p'), 'Delete "E07"?');
        assert.equal(await page.isChecked('[role=dialog] input[type=checkbox]'), true);
        await page.uncheck('[role=dialog] input[type=checkbox]');
        await page.click('[role=dialog] button.confirm');
        await until('the row gone', async () => !(await page.$(`.download[data-id="${other}"]`)));
        assert.deepEqual(commands('downloads_delete'), [{ ids: [other], deleteFiles: false }]);

        // A season's dialog names the series and season, and ticks the box again; Cancel
        // leaves everything.
        await page.click('.season[data-season="2"] .season-head button.delete');
        assert.equal(await text(page, '[role=dialog] p'), 'Delete "Harbour Lights · Season 2"?');
        assert.equal(await page.isChecked('[role=dialog] input[type=checkbox]'), true);
        await page.click('[role=dialog] button:has-text("Cancel")');
        await until('closed', async () => !(await page.$('[role=dialog]')));
        await page.click('.group-head button.delete');
        assert.equal(await text(page, '[role=dialog] p'), 'Delete 3 downloads (Harbour Lights)?');
        await page.keyboard.press('Escape');
        await until('closed by back', async () => !(await page.$('[role=dialog]')));
        await page.click('.toolbar .delete-all');
        assert.equal(await text(page, '[role=dialog] p'), 'Delete 5 downloads (Delete all)?');
        await page.click('[role=dialog] button:has-text("Cancel")');
        assert.equal(commands('downloads_delete').length, 1);

        // The group header folds the group, and opens it again.
        await page.click('.group .head');
        await until('folded', async () => (await page.$$('.season')).length === 0);
        assert.equal(await page.getAttribute('.group .head', 'aria-expanded'), 'false');
        await page.click('.group .head');
        await until('open', async () => (await page.$$('.season')).length === 2);

        // Keyboard and gamepad: left from the Downloads chip to the Recordings chip and Enter,
        // then the pad's right and first button back.
        await page.hover('.chip[data-tab="downloads"]');
        await page.keyboard.press('ArrowLeft'); // shows the focus
        await page.keyboard.press('ArrowLeft');
        assert.equal(await page.getAttribute('.focused', 'data-tab'), 'recordings');
        await page.keyboard.press('Enter');
        await page.waitForSelector('.chip.active[data-tab="recordings"]');
        await page.waitForSelector('.recording, .recordings-screen .empty');
        await pressPad(page, 15);
        await until('the pad moved', async () => (await page.getAttribute('.focused', 'data-tab')) === 'downloads');
        await pressPad(page, 0);
        await page.waitForSelector('.chip.active[data-tab="downloads"]');
        await page.waitForSelector('.download');
        assert.equal(new URL(page.url()).search, '?tab=downloads', 'switching tabs keeps the address');
        assert.deepEqual(page.errors, []);
        await page.close();
        ids.downloads = { done, slow, queued, paused, failed };
    });
});

describe('details pages and the pill', () => {
    it('downloads a season and a movie from their pages, shows the pill, and plays the finished file', async () => {
        const { slow, queued, paused } = ids.downloads;
        const page = await openPage(browser, serve.origin, `/series/${ids.series}`);
        const commands = sent(page);

        // The series page queues the shown season's unfinished episodes in one go.
        await page.waitForSelector('.episodes .episode-download');
        const episodeState = (id) => page.getAttribute(`li[data-episode="${id}"] .episode-download`, 'data-state');
        const [s1e1, s1e2] = ids.episodes['1'];
        await until('the paused episode shown', async () => (await episodeState(s1e2.id)) === 'PAUSED');
        assert.equal(await episodeState(s1e1.id), 'QUEUED');
        assert.equal(await page.$('.download-pill'), null, 'no pill before anything is queued here');
        await page.click('.details button.download-menu');
        assert.deepEqual(await texts(page, '.popover .menu-item'), ['Season 1 2 episodes', 'Entire series 2 seasons · 3 episodes']);
        await page.click('.popover .season-item');
        await until('two queued', async () => commands('download_add').length === 2);
        assert.deepEqual(
            commands('download_add').map(({ download }) => [
                download.kind,
                download.refId,
                download.episodeId,
                download.title,
                download.meta.seriesName,
                download.meta.season,
                download.meta.episode
            ]),
            [
                ['EPISODE', ids.series, s1e1.id, 'Harbour Lights S01E01', 'Harbour Lights', 1, 1],
                ['EPISODE', ids.series, s1e2.id, 'Harbour Lights S01E02', 'Harbour Lights', 1, 2]
            ]
        );
        await until('the paused one queued again', async () => (await episodeState(s1e2.id)) === 'QUEUED');
        assert.equal((await downloadOf(paused)).state, 'QUEUED');

        // The pill: the transfer under way, and how many wait behind it.
        await page.waitForSelector('.download-pill');
        const active = (await downloads()).filter((row) => row.state === 'QUEUED' || row.state === 'DOWNLOADING');
        assert.equal(active.length, 3);
        assert.equal(await text(page, '.download-pill .what'), 'Downloading Slow Film (2021)');
        assert.match(await text(page, '.download-pill .below'), /^\d+% · 2 more queued$/);

        // Never over the full-window player.
        await page.evaluate((url) => window.__vexa_page.play({ url, title: 'Clip' }), `${media.origin}/file/clip.mp4`);
        await until('the player full', () => page.evaluate(() => window.__vexa_page.player.view === 'fullscreen'));
        await until('the pill hidden', async () => !(await page.$('.download-pill')));
        await page.evaluate(() => window.__vexa_page.player.stop());
        await page.waitForSelector('.download-pill');

        // Through the Movies screen to a film's page: its Download button queues it.
        await page.click('.sidebar a[href="/movies"]');
        await page.click('.poster:has-text("Fresh Film")');
        await page.waitForURL(new RegExp(`/movies/${ids.Fresh}$`));
        await page.waitForSelector('.details button.download');
        assert.equal(await text(page, '.details button.download'), 'Download');
        await page.click('.details button.download');
        await until('its download queued', async () => commands('download_add').length === 3);
        const { download } = commands('download_add')[2];
        assert.deepEqual(
            { ...download, meta: download.meta.title },
            {
                kind: 'MOVIE',
                refId: ids.Fresh,
                title: 'Fresh Film (2022)',
                coverUrl: null,
                url: `${media.origin}/movie/u/p/fresh.mp4`,
                meta: 'Fresh Film (2022)'
            }
        );
        await until('the button follows', async () => (await text(page, '.details button.download')) === 'Queued');
        await until('the pill counts it', async () => /^\d+% · 3 more queued$/.test(await text(page, '.download-pill .below')));

        // The held transfer is released and everything finishes.
        const asked = commands('download_local_file').length;
        const pillTexts = await watchTexts(page, '.download-pill');
        media.release();
        await until('the slow film done', async () => (await downloadOf(slow)).state === 'COMPLETED', 120_000);
        await until(
            'everything done',
            async () => (await downloads()).every((row) => !['QUEUED', 'DOWNLOADING'].includes(row.state)),
            120_000
        );
        await until('the pill says so', async () => (await pillTexts()).some((shown) => shown.includes('Downloads finished')));
        await until('the button says so', async () => (await text(page, '.details button.download')) === 'Downloaded');
        // The page had no file for the film: it asks again once the download finished.
        await until('the file asked again', async () => commands('download_local_file').length > asked);
        await until('the pill gone', async () => !(await page.$('.download-pill')), 120_000);

        const fresh = (await downloads()).find((row) => row.refId === ids.Fresh);
        await page.click('.details .actions button.primary');
        await until('the film plays', () => page.evaluate(() => window.__vexa_page.player.now?.kind === 'vod'));
        assert.equal(await page.evaluate(() => window.__vexa_page.player.now.vod.streamUrl), fresh.filePath);
        await page.evaluate(() => window.__vexa_page.player.stop());
        assert.equal((await downloadOf(queued)).state, 'COMPLETED');
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('opens the Downloads tab from the pill', async () => {
        const page = await openPage(browser, serve.origin, `/series/${ids.series}`);
        await page.waitForSelector('.details button.download-menu');
        await page.click('.details button.download-menu');
        // Only season 2's failed episode is left: it is queued again (and fails again).
        // (The menu counts from the downloads the page has read, which may still be coming.)
        await until('the series item', async () => (await text(page, '.popover .series-item')) === 'Entire series 1 season · 1 episode');
        await page.click('.popover .series-item');
        await page.waitForSelector('.download-pill');
        await page.click('.download-pill button.view');
        await page.waitForURL(/\/recordings\?tab=downloads$/);
        await page.waitForSelector('.chip.active[data-tab="downloads"]');
        assert.equal(await page.$('.download-pill'), null, 'the pill hides');
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});

describe('guide record control', () => {
    it('schedules, cancels, starts and stops the recording of a programme', async () => {
        const page = await openPage(browser, serve.origin, `/guide?channel=${ids.alpha.id}`);
        const commands = sent(page);
        const toasts = await watchTexts(page, '.toasts .toast');
        const block = (title) => `.guide .block:has(.btitle:text-is("${title}"))`;
        await page.waitForSelector(block('Morning Block'));
        // Two hours ahead may lie past the window's right edge, or show only its first minute
        // there (at hh:29 on a 2.5-hour window), narrower than the space between blocks and so
        // drawn empty. An hour later always shows at least half an hour of it.
        const wide = () => page.$$eval(block('Late Show'), (els) => els.some((el) => el.getBoundingClientRect().width >= 20));
        if (!(await wide())) await page.click('.guide .toolbar .later');
        await until('the later programme in view', wide);
        const later = await page.$eval(block('Late Show'), (el) => ({ start: Number(el.dataset.start), end: Number(el.dataset.end) }));

        await page.click(block('Late Show'));
        await page.waitForSelector('.details button.start-record');
        await page.click('.details button.start-record');
        await until('the toast', async () => (await toasts()).includes('Recording scheduled'));
        const [{ rec }] = commands('recording_add');
        assert.deepEqual(rec, {
            channelId: ids.alpha.id,
            channelName: 'Alpha News',
            logoUrl: null,
            streamUrl: ids.alpha.streamUrl,
            title: 'Late Show',
            start: later.start - 60_000,
            end: later.end + 120_000
        });
        await page.waitForSelector(`${block('Late Show')} .rec-dot[title="Scheduled"]:not(.live)`);
        await page.click('.details button.stop-record');
        await until('cancelled', async () => (await toasts()).includes('Recording cancelled'));
        await until('the dot gone', async () => !(await page.$(`${block('Late Show')} .rec-dot`)));
        assert.equal(await text(page, '.details button.start-record'), 'Record');

        // The programme on air starts at once.
        if (await page.$('.guide .toolbar .now')) await page.click('.guide .toolbar .now');
        await page.waitForSelector(block('Morning Block'));
        await page.click(block('Morning Block'));
        await page.click('.details button.start-record');
        await until('started', async () => (await toasts()).includes('Recording started'));
        await page.waitForSelector(`${block('Morning Block')} .rec-dot.live[title="Recording"]`);
        assert.equal(await text(page, '.details button.stop-record.primary'), 'Stop');
        const started = commands('recording_add')[1].rec;
        assert.ok(started.start <= Date.now() && started.start > later.start - 3 * HOUR, 'from now');
        await page.click('.details button.stop-record');
        await until('stopped', async () => (await toasts()).includes('Recording stopped'));
        await until('the row ends', async () => {
            const rows = await recordings();
            return rows.filter((row) => row.state === 'RECORDING' || row.state === 'SCHEDULED').length === 0;
        }, 60_000);
        await until('the dot gone', async () => !(await page.$(`${block('Morning Block')} .rec-dot`)));
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});

describe('player record button', () => {
    it('records the live channel that plays until it is stopped', async () => {
        const page = await openPage(browser, serve.origin, '/live');
        const commands = sent(page);
        const toasts = await watchTexts(page, '.toasts .toast');
        await page.evaluate((channel) => window.__vexa_page.play({ channel }), ids.alpha);
        await until('the player full', () => page.evaluate(() => window.__vexa_page.player.view === 'fullscreen'));
        const record = '.player-overlay button[aria-label="Record"]';
        await until('the controls', async () => {
            await page.mouse.move(300 + Math.random() * 200, 300);
            return page.isVisible(record);
        });
        await page.click(record);
        await until('started', async () => (await toasts()).includes('Recording started'));
        const [{ rec }] = commands('recording_add');
        assert.deepEqual(
            { ...rec, title: typeof rec.title },
            { channelId: ids.alpha.id, channelName: 'Alpha News', logoUrl: null, streamUrl: ids.alpha.streamUrl, title: 'string' }
        );
        const row = await until('its row', async () =>
            (await recordings()).find((r) => r.state === 'RECORDING' && r.channelId === ids.alpha.id && r.scheduledStart === null)
        );
        await until('the stop button', async () => {
            await page.mouse.move(300 + Math.random() * 200, 320);
            return page.isVisible('.player-overlay button[aria-label="Stop"]');
        });
        await page.click('.player-overlay button[aria-label="Stop"]');
        await until('stopped', async () => (await recordingOf(row.id)).state === 'STOPPED', 60_000);
        assert.deepEqual(commands('recording_stop'), [{ id: row.id }]);
        await page.evaluate(() => window.__vexa_page.player.stop());
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});
