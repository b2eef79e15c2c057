// The subtitle a film starts with, as the "Show subtitles automatically" and "Subtitle
// language" settings ask, in headless Chromium against the real core and the libmpv it runs
// on: clips with an English track, a French one flagged default and a forced one, each of
// which also gets libmpv's closed-caption track. The Subtitles menu shows the choice; the
// captions are chosen only by the user.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { listenOnLoopback, openPage, settled, shootSizes, startBrowser, startServe, until, untilPlaying } from './harness.mjs';

let serve;
let browser;
let files;
let clips;
let page;

// Each clip: its subtitle tracks (language, text, disposition) over one blue picture with an
// English tone, a minute long, every cue through the whole of it.
const CLIPS = {
    english: [['eng', 'Hello', '0']],
    'french-default': [['fre', 'Bonjour', 'default'], ['eng', 'Hello', '0']],
    forced: [['eng', 'Hello', '0'], ['eng', 'SIGN', 'forced']]
};

function makeClips(folder) {
    const picture = join(folder, 'picture.mkv');
    execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-f', 'lavfi', '-i', 'color=c=blue:size=320x180:rate=10',
        '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=22050', '-t', '60', '-pix_fmt', 'yuv420p',
        '-metadata:s:a:0', 'language=eng', picture]);
    for (const [name, tracks] of Object.entries(CLIPS)) {
        const args = ['-nostdin', '-loglevel', 'error', '-i', picture];
        tracks.forEach(([, text], index) => {
            const srt = join(folder, `${name}-${index}.srt`);
            writeFileSync(srt, `1\n00:00:00,000 --> 00:01:00,000\n${text}\n\n`);
            args.push('-i', srt);
        });
        args.push('-map', '0');
        tracks.forEach((_, index) => args.push('-map', String(index + 1)));
        args.push('-c', 'copy', '-c:s', 'srt');
        tracks.forEach(([language, , disposition], index) =>
            args.push(`-metadata:s:s:${index}`, `language=${language}`, `-disposition:s:${index}`, disposition)
        );
        execFileSync('ffmpeg', [...args, join(folder, `${name}.mkv`)]);
    }
}

// Serves the clips by name, with ranges, as a provider's server does.
function startClips(folder) {
    const server = createServer((request, response) => {
        const path = join(folder, request.url.replace(/[^a-z-]/g, '') + '.mkv');
        let size;
        try {
            size = statSync(path).size;
        } catch {
            response.writeHead(404).end();
            return;
        }
        const range = /bytes=(\d+)-(\d*)/.exec(request.headers.range ?? '');
        const start = range ? Number(range[1]) : 0;
        const end = range && range[2] ? Number(range[2]) : size - 1;
        const headers = { 'Content-Type': 'video/x-matroska', 'Accept-Ranges': 'bytes', 'Content-Length': end - start + 1 };
        if (range) headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
        response.writeHead(range ? 206 : 200, headers).end(readFileSync(path).subarray(start, end + 1));
    });
    return listenOnLoopback(server);
}

before(async () => {
    files = mkdtempSync(join(tmpdir(), 'vexa-subtitle-choice-'));
    makeClips(files);
    clips = await startClips(files);
    serve = await startServe();
    browser = await startBrowser();
    page = await openPage(browser, serve.origin, '/');
    await page.waitForFunction(() => window.__vexa_page?.app?.ready === true);
    await page.evaluate(() => window.__vexa_page.settings.updateSettings({ controlsHideSeconds: 3600 }));
});

after(async () => {
    await page?.evaluate(() => window.__vexa_page.player.stop()).catch(() => {});
    await browser?.stop();
    await serve?.stop();
    await clips?.stop();
    if (files) rmSync(files, { recursive: true, force: true });
});

// Plays a clip with the language settings and answers the subtitle it started with (its
// language and flags, or null) and what the Subtitles menu shows chosen.
async function startsWith(clip, languages) {
    await page.evaluate((values) => window.__vexa_page.settings.updateSettings(values), languages);
    // The play answers once the load is asked for; until this load's file is loaded, the page
    // still shows the tracks of the clip before.
    await page.evaluate(({ url, title }) => window.__vexa_page.play({ url, title }), { url: `${clips.origin}/${clip}`, title: clip });
    await until(`${clip} loaded`, () => page.evaluate(() => window.__vexa_page.player.fileLoaded));
    await untilPlaying(page, clip);
    // The clip's own tracks and libmpv's captions, the chosen one marked as the player reports it.
    await until(`the tracks of ${clip}`, () =>
        page.evaluate((count) => {
            const player = window.__vexa_page.player;
            const selected = player.subTracks.filter((track) => track.selected).map((track) => track.id);
            return player.subTracks.length === count && JSON.stringify(selected) === JSON.stringify(player.sid === false ? [] : [player.sid]);
        }, CLIPS[clip].length + 1)
    );
    await openSubtitles();
    return page.evaluate(() => {
        const player = window.__vexa_page.player;
        const track = player.subTracks.find((candidate) => candidate.id === player.sid);
        const chosen = [...document.querySelectorAll('.menu[data-menu="subs"] .entry.on')];
        return {
            track: track ? { lang: track.lang ?? null, codec: track.codec, default: !!track.default, forced: !!track.forced } : null,
            menu: chosen.map((entry) => entry.textContent.replace(/[\u2066-\u2069]/g, '').replace(/\s+/g, ' ').trim())
        };
    });
}

async function openSubtitles() {
    if (await page.$('.menu[data-menu="subs"]')) return;
    await page.evaluate(() => (window.__vexa_page.player.controlsVisible = true));
    await page.click('.bar.bottom button[data-tip^="Subtitles"]');
    await page.waitForSelector('.menu[data-menu="subs"]');
}

const OFF = { subAuto: 'off', subLang: 'en' };
const ENGLISH = { subAuto: 'lang', subLang: 'en' };

describe('The subtitle a film starts with', () => {
    it('follows the language settings and never chooses the closed captions by itself', async () => {
        const english = { lang: 'eng', codec: 'subrip', default: false, forced: false };
        const cases = [
            ['english', OFF, null, ['Off']],
            ['english', ENGLISH, english, ['English SRT']],
            // libmpv flags its captions default: a language the clip lacks falls back to none.
            ['english', { subAuto: 'lang', subLang: 'de' }, null, ['Off']],
            ['french-default', OFF, null, ['Off']],
            ['french-default', ENGLISH, english, ['English SRT']],
            ['forced', OFF, { ...english, forced: true }, ['English SRT Forced']]
        ];
        const problems = [];
        for (const [clip, languages, track, menu] of cases) {
            const started = await startsWith(clip, languages);
            const where = `${clip} with ${JSON.stringify(languages)}`;
            if (JSON.stringify(started.track) !== JSON.stringify(track)) problems.push(`${where}: ${JSON.stringify(started.track)}`);
            if (JSON.stringify(started.menu) !== JSON.stringify(menu)) problems.push(`${where}: the menu shows ${JSON.stringify(started.menu)}`);
            if (clip === 'english') await shootSizes(page, `subtitle-choice-${languages.subAuto}-${languages.subLang}`, () => settled(page));
        }
        assert.deepEqual(problems, []);
        // Every track setting the page sends is taken, on this libmpv too.
        assert.deepEqual(page.errors, []);
    });

    it('lets the user choose the closed captions', async () => {
        const started = await startsWith('english', OFF);
        assert.equal(started.track, null);
        await page.click('.menu[data-menu="subs"] .entry:has-text("Closed captions (CC)")');
        await until('the captions chosen', () =>
            page.evaluate(() => {
                const player = window.__vexa_page.player;
                return player.subTracks.find((track) => track.id === player.sid)?.codec === 'eia_608';
            })
        );
        assert.deepEqual(
            await page.$$eval('.menu[data-menu="subs"] .entry.on', (entries) =>
                entries.map((entry) => entry.textContent.replace(/[\u2066-\u2069]/g, '').replace(/\s+/g, ' ').trim())
            ),
            ['Closed captions (CC) EIA_608']
        );
        await shootSizes(page, 'subtitle-choice-captions', () => settled(page));
    });
});
