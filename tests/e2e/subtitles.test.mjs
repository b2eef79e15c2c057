// The "Subtitles & audio" settings section in headless Chromium against the real core, with
// the subtitle service stood in for by its loopback fake: the style editor by mouse, keyboard
// and gamepad, the language rows, and the account block through sign-in and sign-out, without
// a sign-up address and in a build without the service. Then the player's subtitle panel for a
// film that plays a loopback clip.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startFakeOpenSubtitles } from './fake-opensubtitles.mjs';
import {
    addTestPad,
    openPage,
    pressPad,
    SAMPLE_M3U,
    setLanguage,
    settled,
    startBrowser,
    startClipServer,
    startServe,
    until,
    untilPlaying
} from './harness.mjs';

let serve;
let browser;
let service;
let files;
let media;
let playlistId;

const call = (name, args) => serve.ok(name, args);
const stored = async () => (await call('settings_get', { key: 'app' })) ?? {};
const text = (page, selector) => page.$eval(selector, (element) => element.textContent.replace(/\s+/g, ' ').trim());
const shots = process.env.VEXA_E2E_SHOTS;

before(async () => {
    files = mkdtempSync(join(tmpdir(), 'vexa-subtitles-'));
    media = await startClipServer(files);
    // The service's recorded answer to "man of steel" in French names this film.
    writeFileSync(join(files, 'sample.m3u'), `${SAMPLE_M3U}#EXTINF:-1 group-title="Action",Man of Steel\n${media.origin}/movie/u/p/301.mp4\n`);
    service = await startFakeOpenSubtitles();
    serve = await startServe({ caFile: service.caFile });
    await service.applyTo(serve);
    browser = await startBrowser();
    await addTestPad(browser);
    const path = await call('playlist_import_file', { path: join(files, 'sample.m3u') });
    playlistId = await call('playlist_add', { playlist: { name: 'Sample', type: 'M3U', url: path } });
    await call('sync_start', { playlistId });
    await until('the import', async () => (await call('sync_state')).status === 'done');
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    await service?.stop();
    await media?.stop();
    if (files) rmSync(files, { recursive: true, force: true });
});

async function openSection(page) {
    await page.goto(`${serve.origin}/settings?section=subtitles`);
    await page.waitForFunction(() => !!window.__vexa_dev);
    await page.waitForSelector('[data-os="account-block"] > *');
}

// A page playing the film with a one-line subtitle file chosen, its bars held up for the run.
async function playFilmWithSubtitle(fileName) {
    const page = await openPage(browser, serve.origin, '/');
    const [film] = await call('vod_query', {
        query: { playlistId, genre: null, favoritesOnly: false, watchedOnly: false, search: 'Man of Steel', sort: 'default', offset: 0, limit: 5, hiddenGenres: [] }
    });
    await page.waitForFunction(() => window.__vexa_page?.app?.ready === true);
    await page.evaluate(() => window.__vexa_page.settings.updateSettings({ controlsHideSeconds: 3600 }));
    await page.evaluate((vod) => window.__vexa_page.play({ vod }), { id: film.id, name: film.name, streamUrl: film.streamUrl });
    await untilPlaying(page, 'the film');
    const subtitle = join(files, fileName);
    writeFileSync(subtitle, '1\n00:00:01,000 --> 00:09:00,000\nA line\n\n');
    await page.evaluate((path) => window.__vexa_page.player.addSubtitleFile(path), subtitle);
    await until('the subtitle chosen', () => page.evaluate(() => window.__vexa_page.player.sid !== false));
    return page;
}

describe('Subtitles & audio', () => {
    it('shows the editor, the languages and the account block in order', async () => {
        const page = await openPage(browser, serve.origin, '/settings?section=subtitles');
        await page.waitForSelector('[data-os="account-block"] > *');
        assert.equal(await text(page, '.settings .content h2'), 'Subtitles & audio');
        assert.deepEqual(
            await page.$$eval('.settings .content h3', (headings) => headings.map((h) => h.textContent)),
            ['Appearance', 'Languages', 'OpenSubtitles']
        );
        assert.equal(await text(page, '.sub-style .preview'), 'Subtitles look like this');
        assert.deepEqual(
            await page.$$eval('.sub-style .chip', (chips) => chips.map((chip) => chip.textContent.trim())),
            ['Classic', 'Yellow', 'Boxed', 'Large', 'Soft shadow']
        );
        assert.deepEqual(await page.$$eval('.sub-style .chip.active', (chips) => chips.map((c) => c.dataset.preset)), ['default']);
        assert.equal(await text(page, '[data-os="account-block"] .name'), 'Guest · 5 downloads per day');
        assert.ok((await text(page, '[data-os="account-block"] .hint')).startsWith('Signing in raises'));
        assert.equal(await page.isVisible('[data-os="sign-up"]'), true);
        assert.equal(await page.isDisabled('[data-os="sign-in"]'), true);

        // Languages: stored at once.
        await page.selectOption('[data-setting="subAuto"]', 'lang');
        await page.selectOption('[data-setting="audioLang"]', 'da');
        await until('the languages stored', async () => (await stored()).audioLang === 'da');
        assert.equal((await stored()).subAuto, 'lang');
        const names = await page.$$eval('[data-setting="subLang"] option', (options) => options.map((o) => o.textContent));
        assert.deepEqual(names.slice(0, 3), ['Albanian', 'Arabic', 'Bulgarian']);
        if (shots) {
            mkdirSync(shots, { recursive: true });
            await page.screenshot({ path: join(shots, 'settings-subtitles.png') });
            await page.$eval('.settings .content', (content) => content.scrollTo(0, content.scrollHeight));
            await page.screenshot({ path: join(shots, 'settings-subtitles-account.png') });
        }
        await page.close();
    });

    it('edits the style with the mouse, the keyboard and a gamepad', async () => {
        const page = await openPage(browser, serve.origin, '/settings?section=subtitles');
        await page.waitForSelector('.sub-style');
        // Mouse: a preset replaces the style at once.
        await page.click('.sub-style [data-preset="large"]');
        await until('the preset stored', async () => (await stored()).subStyle?.size === 140);
        assert.equal((await stored()).subtitleSize, 140);

        // Gamepad: down from the chip (the first press shows where the focus is) to the size
        // slider, then right one step.
        const focusedStyle = () => page.evaluate(() => document.querySelector('.focused')?.dataset.style ?? null);
        for (let i = 0; i < 3 && (await focusedStyle()) !== 'size'; i++) await pressPad(page, 13);
        assert.equal(await focusedStyle(), 'size');
        await pressPad(page, 15);
        await until('the slider shows 145%', async () => (await text(page, '.sub-style .controls .value')) === '145%');
        await until('the slider stored', async () => (await stored()).subStyle?.size === 145);

        // Keyboard: the focused slider takes the arrows itself.
        await page.keyboard.press('ArrowRight');
        await until('the key stored', async () => (await stored()).subStyle?.size === 150);
        // The preset no longer matches exactly.
        assert.deepEqual(await page.$$eval('.sub-style .chip.active', (chips) => chips.length), 0);

        // A box shows the box rows instead of outline and shadow; the preview follows.
        await page.selectOption('.sub-style [data-style="background"]', 'box');
        await until('the box stored', async () => (await stored()).subStyle?.background === 'box');
        assert.equal(await page.isVisible('.sub-style input[data-style="backgroundOpacity"]'), true);
        assert.equal(await page.isVisible('.sub-style input[data-style="outline"]'), false);
        const preview = await page.$eval('.sub-style .preview .line', (line) => ({
            background: line.style.background,
            shadow: line.style.textShadow,
            size: line.style.fontSize
        }));
        assert.deepEqual(preview, { background: 'rgba(0, 0, 0, 0.75)', shadow: 'none', size: '39px' });
        await page.click('.sub-style [data-preset="default"]');
        await until('the defaults stored', async () => (await stored()).subStyle?.background === 'none');
        await page.close();
    });

    it('signs in and out, asking for the quota each time the section is shown', async () => {
        const page = await openPage(browser, serve.origin, '/settings?section=subtitles');
        const refreshes = [];
        page.on('request', (request) => request.url().endsWith('/ipc/opensubs_refresh') && refreshes.push(request));
        await page.waitForSelector('[data-os="username"]');
        await page.fill('[data-os="username"]', service.account.username);
        await page.fill('[data-os="password"]', 'not the password');
        await page.click('[data-os="sign-in"]');
        await page.waitForSelector('[data-os="account-block"] .error');
        assert.notEqual(await text(page, '[data-os="account-block"] .error'), '');
        assert.equal(await page.inputValue('[data-os="password"]'), 'not the password');

        // Enter in the password field signs in.
        await page.fill('[data-os="password"]', service.account.password);
        await page.press('[data-os="password"]', 'Enter');
        await page.waitForSelector('[data-os="sign-out"]');
        const name = () => text(page, '[data-os="account-block"] .name').catch(() => null);
        await until('signed in', async () => (await name()) === `Signed in as ${service.account.username}`);
        assert.equal(refreshes.length, 0);

        for (const shown of [1, 2]) {
            await openSection(page);
            const quota = () => text(page, '[data-os="quota"]').catch(() => null);
            await until('the quota', async () => refreshes.length === shown && (await quota()) === '20 downloads per day · 20 downloads left today');
        }
        if (shots) {
            await page.$eval('.settings .content', (content) => content.scrollTo(0, content.scrollHeight));
            await page.screenshot({ path: join(shots, 'settings-subtitles-signed-in.png') });
        }

        await page.click('[data-os="sign-out"]');
        await page.waitForSelector('[data-os="sign-in"]');
        await until('signed out', async () => (await name()) === 'Guest · 5 downloads per day');
        await openSection(page);
        assert.equal(refreshes.length, 2);
        await page.close();
    });

    it('hides the sign-up link without a web address and says when the service is missing', async () => {
        await service.applyTo(serve, { opensubtitles_web_host: '' });
        const page = await openPage(browser, serve.origin, '/settings?section=subtitles');
        await page.waitForSelector('[data-os="sign-in"]');
        assert.equal(await page.$('[data-os="sign-up"]'), null);

        await service.applyTo(serve, { opensubtitles_api_key: '' });
        await openSection(page);
        assert.equal(await text(page, '[data-os="not-configured"]'), "Online subtitles aren't available in this build of Vexa Player.");
        assert.equal(await page.$('[data-os="sign-in"]'), null);
        await service.applyTo(serve);
        await page.close();
    });
});

describe('the subtitle panel in the player', () => {
    it('keeps its top edge while its list changes, and reads whole in Arabic', async () => {
        const page = await openPage(browser, serve.origin, '/');
        const [film] = await call('vod_query', {
            query: { playlistId, genre: null, favoritesOnly: false, watchedOnly: false, search: 'Man of Steel', sort: 'default', offset: 0, limit: 5, hiddenGenres: [] }
        }).then((rows) => rows.filter((row) => row.name === 'Man of Steel'));
        assert.ok(film, 'the film is in the library');
        // The page reads the stored settings as it starts: a change made before that would be
        // replaced in the page by what it read.
        await page.waitForFunction(() => window.__vexa_page?.app?.ready === true);
        await page.evaluate(() => window.__vexa_page.settings.updateSettings({ osLang: 'fr' }));
        await page.evaluate((vod) => window.__vexa_page.play({ vod }), { id: film.id, name: film.name, streamUrl: film.streamUrl });
        await until('the full view', () => page.evaluate(() => window.__vexa_page.player.view === 'fullscreen'));

        await page.click('.bar.bottom button[data-tip^="Subtitles"]');
        await page.click('.menu [data-entry="find"]');
        const top = () => page.$eval('.menu[data-menu="opensubs"]', (menu) => Math.round(menu.getBoundingClientRect().top));
        // A wait that runs out says what the panel showed instead.
        const hits = async (what, count) => {
            try {
                await until(what, async () => (await page.$$('.os-panel .hit')).length === count && !(await page.$('.os-panel .searching')));
            } catch (error) {
                const shown = await page.$eval('.os-panel', (panel) => panel.textContent.replace(/\s+/g, ' ').trim()).catch(() => 'no panel');
                throw new Error(`${error.message}; the panel showed: ${shown}`);
            }
        };
        await hits('the hits', 6);
        const first = await top();

        // German has no recorded answer: the list empties and the panel keeps its place.
        await page.selectOption('.os-panel select', 'de');
        await hits('no hits', 0);
        assert.equal(await top(), first, 'the top edge after the list emptied');
        await page.selectOption('.os-panel select', 'fr');
        await hits('the hits again', 6);
        assert.equal(await top(), first, 'the top edge after the list filled');
        // The search button stays where it was.
        const button = await page.$eval('.os-panel .top .btn', (b) => Math.round(b.getBoundingClientRect().top));
        assert.ok(button >= first && button < first + 120, `Search again at ${button}, the panel at ${first}`);

        // In Arabic each detail is isolated, and a Latin release name keeps its own direction,
        // so a long one is cut at its end.
        await page.evaluate(() => window.__vexa_page.settings.updateSettings({ language: 'ar' }));
        await until('right to left', () => page.evaluate(() => document.documentElement.dir === 'rtl'));
        const rows = await page.$$eval('.os-panel .hit', (hits) =>
            hits.map((hit) => {
                const title = hit.querySelector('.title');
                const parts = [...hit.querySelectorAll('.details bdi')].map((part) => part.textContent);
                return { direction: getComputedStyle(title).direction, text: title.textContent, parts };
            })
        );
        for (const row of rows) {
            assert.equal(row.direction, 'ltr', row.text);
            assert.ok(row.parts.length >= 2, JSON.stringify(row));
        }
        assert.ok(rows.some((row) => row.parts.includes('23.976 إطار/ث')), JSON.stringify(rows));
        if (shots) {
            mkdirSync(shots, { recursive: true });
            await page.screenshot({ path: join(shots, 'subtitle-panel-ar.png') });
        }
        await page.evaluate(() => window.__vexa_page.settings.updateSettings({ language: 'en', osLang: '' }));
        await page.evaluate(() => window.__vexa_page.player.stop());
        await page.close();
    });
    it('keeps each text of the subtitle and audio menus to a line or two, in every language at both sizes', async () => {
        // A subtitle chosen, so that the menu shows its delay row and hint too.
        const page = await playFilmWithSubtitle('menu.srt');
        // The lines of each text the menu shows (every element's own text), and the menu's box.
        const measure = (menu) =>
            page.$eval(`.menu[data-menu="${menu}"]`, (box) => {
                const texts = [];
                for (const element of box.querySelectorAll('*')) {
                    const tops = new Set();
                    for (const node of element.childNodes) {
                        if (node.nodeType !== Node.TEXT_NODE || !node.textContent.trim()) continue;
                        const range = document.createRange();
                        range.selectNode(node);
                        for (const line of range.getClientRects()) tops.add(Math.round(line.top));
                    }
                    if (tops.size) texts.push({ text: element.textContent.trim(), lines: tops.size });
                }
                return { texts, box: box.getBoundingClientRect().toJSON() };
            });
        const problems = [];
        try {
            for (const [menu, opener] of [
                ['subs', '.bar.bottom button[data-tip^="Subtitles"]'],
                ['audio', '.bar.bottom button[data-tip="Audio"]']
            ]) {
                await setLanguage(page, 'en');
                await page.evaluate(() => (window.__vexa_page.player.controlsVisible = true));
                await page.click(opener);
                await page.waitForSelector(`.menu[data-menu="${menu}"] .delay`);
                for (const size of [{ width: 1024, height: 700 }, { width: 1280, height: 800 }]) {
                    for (const language of ['en', 'ar', 'de', 'es', 'fr', 'it', 'pt', 'tr']) {
                        await page.setViewportSize(size);
                        await setLanguage(page, language);
                        await settled(page);
                        const { texts, box } = await measure(menu);
                        const where = `${menu} ${size.width}×${size.height} ${language}`;
                        for (const text of texts.filter((entry) => entry.lines > 2)) problems.push(`${where}: ${JSON.stringify(text)}`);
                        if (box.left < 0 || box.top < 0 || box.right > size.width || box.bottom > size.height)
                            problems.push(`${where}: the menu leaves the window ${JSON.stringify(box)}`);
                    }
                }
            }
        } finally {
            await setLanguage(page, 'en');
            await page.evaluate(() => window.__vexa_page.settings.updateSettings({ controlsHideSeconds: 3.5 }));
            await page.evaluate(() => window.__vexa_page.player.stop());
        }
        assert.deepEqual(problems, []);
        await page.close();
    });
    it('steps the subtitle and audio delays with the same two buttons, which their hints name, in every language', async () => {
        const page = await playFilmWithSubtitle('delay.srt');
        // What a menu's delay row shows: the texts and names of its step buttons, and its hint.
        const delayRow = (menu) =>
            page.$eval(`.menu[data-menu="${menu}"]`, (box) => {
                const steps = [...box.querySelectorAll('.delay .steps button')];
                return {
                    shown: [steps[0], steps[2]].map((button) => button.textContent.trim()),
                    names: [steps[0], steps[2]].map((button) => button.getAttribute('aria-label') ?? ''),
                    hint: box.querySelector('.delay + .hint')?.textContent.trim() ?? ''
                };
            });
        // Each menu opened in English, by its button's tip, and read in every language.
        const openMenu = async (menu) => {
            await setLanguage(page, 'en');
            await page.evaluate(() => (window.__vexa_page.player.controlsVisible = true));
            await page.click(menu === 'subs' ? '.bar.bottom button[data-tip^="Subtitles"]' : '.bar.bottom button[data-tip="Audio"]');
            await page.waitForSelector(`.menu[data-menu="${menu}"] .delay`);
        };
        const LANGUAGES = ['en', 'ar', 'de', 'es', 'fr', 'it', 'pt', 'tr'];
        const rows = {};
        const problems = [];
        try {
            for (const menu of ['subs', 'audio']) {
                await openMenu(menu);
                for (const language of LANGUAGES) {
                    await setLanguage(page, language);
                    await settled(page);
                    (rows[language] ??= {})[menu] = await delayRow(menu);
                    if (shots && ['en', 'fr', 'ar'].includes(language)) {
                        mkdirSync(shots, { recursive: true });
                        for (const size of [{ width: 1024, height: 700 }, { width: 1280, height: 800 }]) {
                            await page.setViewportSize(size);
                            await settled(page);
                            await page.screenshot({ path: join(shots, `delay-${menu}-${language}-${size.width}.png`) });
                        }
                        await page.setViewportSize({ width: 1280, height: 760 });
                    }
                }
            }
            for (const language of LANGUAGES) {
                const { subs, audio } = rows[language];
                if (JSON.stringify(subs.shown) !== JSON.stringify(audio.shown))
                    problems.push(`${language}: subtitles step with ${subs.shown.join(' ')}, audio with ${audio.shown.join(' ')}`);
                for (const [menu, row] of [['subs', subs], ['audio', audio]]) {
                    for (const label of row.shown)
                        if (!row.hint.includes(label)) problems.push(`${language} ${menu}: the hint "${row.hint}" does not name "${label}"`);
                    if (row.names.some((name) => !name.trim() || row.shown.includes(name)))
                        problems.push(`${language} ${menu}: the buttons are named ${JSON.stringify(row.names)}`);
                }
            }
            // The first step moves the subtitles earlier, the last later, a tenth at a time.
            await openMenu('subs');
            const delay = () => page.evaluate(() => window.__vexa_page.player.subDelay);
            const start = await delay();
            await page.click('.menu[data-menu="subs"] .delay .steps button:first-child');
            await until('an earlier subtitle', async () => Math.abs((await delay()) - (start - 0.1)) < 1e-6);
            await page.click('.menu[data-menu="subs"] .delay .steps button:last-child');
            await until('the subtitle back', async () => Math.abs((await delay()) - start) < 1e-6);
        } finally {
            await setLanguage(page, 'en');
            await page.evaluate(() => window.__vexa_page.settings.updateSettings({ controlsHideSeconds: 3.5 }));
            await page.evaluate(() => window.__vexa_page.player.stop());
        }
        assert.deepEqual(problems, []);
        await page.close();
    });
    it('asks for a subtitle file with the texts of the page’s language', async () => {
        const page = await openPage(browser, serve.origin, '/');
        const [film] = await call('vod_query', {
            query: { playlistId, genre: null, favoritesOnly: false, watchedOnly: false, search: 'Man of Steel', sort: 'default', offset: 0, limit: 5, hiddenGenres: [] }
        });
        await page.waitForFunction(() => window.__vexa_page?.app?.ready === true);
        await page.evaluate(() => window.__vexa_page.settings.updateSettings({ language: 'fr' }));
        const asked = page.waitForRequest((request) => request.url().endsWith('/ipc/plugin%3Adialog%7Copen') || request.url().endsWith('/ipc/plugin:dialog|open'));
        await page.evaluate((vod) => window.__vexa_page.play({ vod }), { id: film.id, name: film.name, streamUrl: film.streamUrl });
        await until('the full view', () => page.evaluate(() => window.__vexa_page.player.view === 'fullscreen'));
        await page.click('.bar.bottom button[data-tip^="Sous-titres"]');
        await page.click('.menu [data-entry="file"]');
        const { options } = (await asked).postDataJSON();
        assert.deepEqual(options, {
            multiple: false,
            title: 'Ouvrir un fichier de sous-titres',
            acceptLabel: 'Ouvrir',
            cancelLabel: 'Annuler',
            filters: [{ name: 'Sous-titres', extensions: ['srt', 'ass', 'ssa', 'vtt', 'sub', 'sup', 'ttml'] }]
        });
        await page.evaluate(() => window.__vexa_page.settings.updateSettings({ language: 'en' }));
        await page.evaluate(() => window.__vexa_page.player.stop());
        await page.close();
    });
});
