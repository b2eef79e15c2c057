// The page's frame in headless Chromium against the real core: focus and keys, tooltips, toasts,
// dialogs and hover, the first screen and back, the crash notice and the settings screen.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openPage, setLanguage, settled, startBrowser, startServe, until } from './harness.mjs';
import { colourDistance, screenPixels } from './pixels.mjs';

let serve;
let browser;

before(async () => {
    serve = await startServe();
    browser = await startBrowser();
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
});

const focusedId = (page) => page.evaluate(() => window.__vexa_dev.focusedId());
const path = (page) => new URL(page.url()).pathname;

async function storeSettings(values) {
    const { status } = await serve.call('settings_set', { key: 'app', value: values });
    assert.equal(status, 200);
}

async function openReady(address) {
    const page = await openPage(browser, serve.origin, address);
    await page.waitForFunction(() => window.__vexa_dev.app.ready);
    return page;
}

describe('focus', () => {
    it('moves between grid cards by the score, never onto a card overlapping by more than half', async () => {
        const page = await openReady('/live');
        await page.evaluate(() => window.__vexa_dev.openGrid({ columns: 3, count: 6, overlap: true }));
        // Its left edge: the overlapping card covers the rest.
        await page.hover('#dev-card-0', { position: { x: 4, y: 4 } });
        await page.keyboard.press('ArrowRight'); // shows the focus only
        assert.equal(await focusedId(page), 'dev-card-0');
        const steps = [
            ['ArrowRight', 'dev-card-1'], // not the overlapping card, though it is nearer
            ['ArrowRight', 'dev-card-2'],
            ['ArrowRight', 'dev-card-2'], // the end of the row: not the next row's first card
            ['ArrowDown', 'dev-card-5'],
            ['ArrowLeft', 'dev-card-4'],
            ['ArrowUp', 'dev-card-1']
        ];
        for (const [key, expected] of steps) {
            await page.keyboard.press(key);
            assert.equal(await focusedId(page), expected, key);
        }
        assert.equal(await page.evaluate(() => document.querySelector('.focused')?.id), 'dev-card-1');
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('cycles sections with Tab back to the element last focused, and arrows stay in a section', async () => {
        const page = await openReady('/live');
        await page.evaluate(() => window.__vexa_dev.openGrid({ columns: 3, count: 3 }));
        await page.hover('#dev-card-0');
        await page.keyboard.press('ArrowRight');
        await page.keyboard.press('ArrowRight');
        assert.equal(await focusedId(page), 'dev-card-1');
        await page.keyboard.press('Tab');
        const inSidebar = () => page.evaluate(() => !!document.querySelector('.sidebar .focused'));
        const sections = [];
        for (let i = 0; i < 8 && !(await inSidebar()); i++) {
            sections.push(await focusedId(page));
            await page.keyboard.press('Tab');
        }
        assert.ok(await inSidebar(), `Tab reached the sidebar after ${sections.join(', ')}`);
        await page.keyboard.press('ArrowDown');
        const inSidebarBefore = await page.evaluate(() => document.querySelector('.focused')?.getAttribute('href'));
        for (let i = 0; i < 6; i++) await page.keyboard.press('ArrowRight');
        assert.ok(await inSidebar(), 'Right never leaves the sidebar for the content');
        assert.ok(inSidebarBefore, 'a sidebar entry is focused');
        for (let i = 0; i < 8 && (await focusedId(page)) !== 'dev-card-1'; i++) await page.keyboard.press('Tab');
        assert.equal(await focusedId(page), 'dev-card-1', 'the grid took back its last focused card');
        await page.close();
    });
});

describe('tooltips', () => {
    const SIZES = [
        { width: 1024, height: 700 },
        { width: 1280, height: 800 }
    ];

    // The box of the tooltip the page draws for `selector`'s element under the pointer: the
    // sidebar's own tip, or a player button's drawn after it (placed against the button's
    // padding box, whose used offsets the computed style gives).
    const railTip = (page) =>
        page.evaluate(() => {
            const tip = document.querySelector('.nav-tip');
            return tip ? { text: tip.textContent.trim(), ...tip.getBoundingClientRect().toJSON() } : null;
        });
    const buttonTip = (page, index) =>
        page.evaluate((at) => {
            const button = document.querySelectorAll('.player-overlay .bar.bottom [data-tip]')[at];
            const style = getComputedStyle(button, '::after');
            if (style.content === 'none' || style.content === 'normal') return null;
            const box = button.getBoundingClientRect();
            const left = box.left + button.clientLeft;
            const top = box.top + button.clientTop;
            return {
                text: button.dataset.tip,
                left: left + parseFloat(style.left),
                right: left + button.clientWidth - parseFloat(style.right),
                top: top + parseFloat(style.top),
                bottom: top + button.clientHeight - parseFloat(style.bottom)
            };
        }, index);

    it('keeps the sidebar’s and the player bar’s tooltips inside the window, the rail’s beside it, in both directions', async () => {
        const page = await openReady('/');
        // The development hooks' button stands in a lower corner, over the player's last one.
        await page.addStyleTag({ content: '.dev-harness { display: none; }' });
        const problems = [];
        try {
            for (const size of SIZES) {
                for (const language of ['en', 'fr', 'ar']) {
                    await page.setViewportSize(size);
                    await setLanguage(page, language);
                    await settled(page);
                    const inside = (box) => box.left >= 0 && box.top >= 0 && box.right <= size.width && box.bottom <= size.height;
                    const entries = await page.$$eval('.sidebar .item', (items) =>
                        items.map((item) => ({
                            href: item.getAttribute('href'),
                            label: item.querySelector('.label').textContent.trim(),
                            ...item.getBoundingClientRect().toJSON()
                        }))
                    );
                    const rail = await page.$eval('.sidebar', (rail) => rail.getBoundingClientRect().toJSON());
                    for (const entry of entries) {
                        const where = `${size.width}×${size.height} ${language} ${entry.href}`;
                        await page.hover(`.sidebar .item[href="${entry.href}"]`);
                        const tip = await until(`${where}: its tooltip`, async () => {
                            const shown = await railTip(page);
                            return shown?.text === entry.label ? shown : null;
                        });
                        const beside = language === 'ar' ? tip.right <= rail.left : tip.left >= rail.right;
                        const level = tip.top < entry.bottom && tip.bottom > entry.top;
                        if (!inside(tip) || !beside || !level) problems.push(`${where}: ${JSON.stringify({ tip, entry, rail })}`);
                    }
                    await page.mouse.move(size.width / 2, size.height / 2);
                    await until('the tooltip gone', async () => !(await railTip(page)));
                }
            }

            // The player's bar, laid out left to right whatever the language.
            await page.evaluate(() => window.__vexa_dev.settings.updateSettings({ controlsHideSeconds: 3600 }));
            await page.evaluate(() => window.__vexa_page.play({ url: 'http://127.0.0.1:9/live/tips.ts', title: 'Tips' }));
            await until('the full player', () => page.evaluate(() => window.__vexa_page.player.view === 'fullscreen'));
            for (const size of SIZES) {
                for (const language of ['en', 'fr', 'ar']) {
                    await page.setViewportSize(size);
                    await setLanguage(page, language);
                    await page.evaluate(() => (window.__vexa_page.player.controlsVisible = true));
                    await settled(page);
                    const inside = (box) => box.left >= 0 && box.top >= 0 && box.right <= size.width && box.bottom <= size.height;
                    const count = await page.$$eval('.player-overlay .bar.bottom [data-tip]', (buttons) => buttons.length);
                    assert.ok(count >= 8, `the bar's buttons: ${count}`);
                    for (let index = 0; index < count; index++) {
                        const where = `${size.width}×${size.height} ${language} player button ${index}`;
                        await page.hover(`.player-overlay .bar.bottom [data-tip] >> nth=${index}`);
                        const tip = await until(`${where}: its tooltip`, () => buttonTip(page, index));
                        if (!inside(tip)) problems.push(`${where}: ${JSON.stringify(tip)}`);
                    }
                }
            }
        } finally {
            await setLanguage(page, 'en');
            await page.evaluate(() => window.__vexa_dev.settings.updateSettings({ controlsHideSeconds: 3.5 }));
            await page.evaluate(() => window.__vexa_page.player.stop());
        }
        assert.deepEqual(problems, []);
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it("takes an element's tooltip away with it, under a dialog, on a press and on a new screen, and keeps it off its menu", async () => {
        const page = await openReady('/');
        await page.addStyleTag({ content: '.dev-harness { display: none; }' });
        const tip = () =>
            page.evaluate(() => {
                const shown = document.querySelector('.page-tip.placed');
                return shown ? { text: shown.textContent, ...shown.getBoundingClientRect().toJSON() } : null;
            });
        const shows = (text) => until(`the tooltip "${text}"`, async () => (await tip())?.text === text);
        const gone = (what) => until(`the tooltip gone ${what}`, async () => (await tip()) === null);
        const away = () => page.mouse.move(600, 400);
        const refresh = '.card button[title="Refresh"]';
        try {
            await page.setViewportSize({ width: 1024, height: 700 });
            await page.click('.sidebar .item[href="/playlists"]');
            await page.waitForSelector(refresh);
            await page.hover(refresh);
            await shows('Refresh');
            // A dialog opening over the element takes its tooltip, pointer unmoved.
            await page.evaluate(() => window.__vexa_dev.openDialog({ title: 'Sample' }));
            await gone('under the dialog');
            await page.keyboard.press('Escape');
            await page.waitForFunction(() => !window.__vexa_dev.dialogOpen());
            await away();
            await page.hover(refresh);
            await shows('Refresh');
            // A press takes it; it comes back only once the pointer has left and come again.
            await page.mouse.down();
            await gone('on the press');
            await page.mouse.up();
            await new Promise((resolve) => setTimeout(resolve, 1200));
            assert.equal(await tip(), null);
            await away();
            await page.hover(refresh);
            await shows('Refresh');
            // A new screen takes it with its element.
            await page.evaluate(() => history.back());
            await page.waitForSelector(refresh, { state: 'detached' });
            await gone('on the new screen');

            // The player's own: gone with the player, and beside the menu it belongs to.
            await page.evaluate(() => window.__vexa_dev.settings.updateSettings({ controlsHideSeconds: 3600 }));
            await page.evaluate(() => window.__vexa_page.play({ url: 'http://127.0.0.1:9/live/tips.ts', title: 'Tips' }));
            await until('the full player', () => page.evaluate(() => window.__vexa_page.player.view === 'fullscreen'));
            await page.evaluate(() => (window.__vexa_page.player.controlsVisible = true));
            await page.hover('.player-overlay .bar.top .back');
            await shows('Back (keeps playing)');
            await page.evaluate(() => window.__vexa_page.player.stop());
            await gone('with the player');

            const problems = [];
            await page.evaluate(() => window.__vexa_page.play({ url: 'http://127.0.0.1:9/live/tips.ts', title: 'Tips' }));
            await until('the full player', () => page.evaluate(() => window.__vexa_page.player.view === 'fullscreen'));
            for (const size of [{ width: 1024, height: 700 }, { width: 1280, height: 800 }]) {
                for (const language of ['en', 'fr', 'ar']) {
                    await page.setViewportSize(size);
                    await page.evaluate(() => (window.__vexa_page.player.controlsVisible = true));
                    // The audio menu, opened by its button's English name.
                    if (!(await page.$('.player-overlay .menu[data-menu=audio]'))) {
                        await setLanguage(page, 'en');
                        await page.click('.player-overlay .bar.bottom [data-tip="Audio"]');
                        await page.waitForSelector('.player-overlay .menu[data-menu=audio] [data-step=later]');
                    }
                    await setLanguage(page, language);
                    await settled(page);
                    for (const step of ['earlier', 'later']) {
                        await away();
                        await page.hover(`.player-overlay .menu [data-step=${step}]`);
                        const name = await page.getAttribute(`.player-overlay .menu [data-step=${step}]`, 'title');
                        await shows(name);
                        const shown = await tip();
                        const menu = await page.$eval('.player-overlay .menu', (element) => element.getBoundingClientRect().toJSON());
                        const over = shown.left < menu.right && shown.right > menu.left && shown.top < menu.bottom && shown.bottom > menu.top;
                        const inside = shown.left >= 0 && shown.top >= 0 && shown.right <= size.width && shown.bottom <= size.height;
                        if (over || !inside) problems.push(`${size.width}×${size.height} ${language} ${step}: ${JSON.stringify({ shown, menu })}`);
                    }
                }
            }
            assert.deepEqual(problems, []);
        } finally {
            await setLanguage(page, 'en');
            await page.evaluate(() => window.__vexa_dev.settings.updateSettings({ controlsHideSeconds: 3.5 }));
            await page.evaluate(() => window.__vexa_page.player.stop());
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});

describe('frame', () => {
    it('shows an unknown address as the error page inside the frame', async () => {
        const page = await openReady('/no/such/screen');
        await page.waitForSelector('main.content .error h1');
        const frame = await page.evaluate(() => ({
            status: document.querySelector('main.content .error h1')?.textContent,
            sidebar: !!document.querySelector('nav.sidebar'),
            titlebar: !!document.querySelector('.titlebar')
        }));
        assert.deepEqual(frame, { status: '404', sidebar: true, titlebar: true });
        await page.close();
    });

    it('stacks the toasts above the download pill and the mini player where they would cross them', async () => {
        const page = await openReady('/settings');
        await page.addStyleTag({ content: '.dev-harness { display: none; }' });
        const crosses = (a, b) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
        const problems = [];
        try {
            await page.evaluate(() => (window.__vexa_page.downloads.pill = true));
            await page.waitForSelector('.download-pill');
            for (const mini of [false, true]) {
                if (mini) {
                    await page.evaluate(() => (window.__vexa_page.player.view = 'mini'));
                    await page.waitForSelector('.player-overlay.view-mini');
                }
                for (const size of [{ width: 1024, height: 700 }, { width: 1280, height: 800 }]) {
                    for (const language of ['en', 'ar']) {
                        await page.setViewportSize(size);
                        await setLanguage(page, language);
                        await page.evaluate(() => {
                            const toasts = window.__vexa_dev.toasts;
                            toasts.show('The TV guide is loading in the background. You can start watching now.', 'info', 60_000);
                            toasts.show('Saved', 'success', 60_000);
                        });
                        await page.waitForFunction(() => document.querySelectorAll('.toasts .toast').length === 2);
                        await page.waitForFunction(() => document.querySelector('.toasts').getAnimations({ subtree: true }).length === 0);
                        await settled(page);
                        const boxes = await page.evaluate(() => ({
                            toasts: [...document.querySelectorAll('.toasts .toast')].map((toast) => toast.getBoundingClientRect().toJSON()),
                            pill: document.querySelector('.download-pill').getBoundingClientRect().toJSON(),
                            mini: document.querySelector('.player-overlay.view-mini')?.getBoundingClientRect().toJSON() ?? null
                        }));
                        const where = `${size.width}×${size.height} ${language}${mini ? ' with the mini player' : ''}`;
                        const [newer, older] = boxes.toasts;
                        if (crosses(newer, older)) problems.push(`${where}: the toasts cross`);
                        for (const toast of boxes.toasts) {
                            if (crosses(toast, boxes.pill)) problems.push(`${where}: a toast over the pill ${JSON.stringify(boxes)}`);
                            if (boxes.mini && crosses(toast, boxes.mini)) problems.push(`${where}: a toast over the mini player ${JSON.stringify(boxes)}`);
                        }
                        await page.evaluate(() => {
                            const toasts = window.__vexa_dev.toasts;
                            for (const toast of toasts.items) toasts.dismiss(toast.id);
                        });
                    }
                }
            }
        } finally {
            await setLanguage(page, 'en');
            await page.evaluate(() => {
                window.__vexa_page.downloads.pill = false;
                return window.__vexa_page.player.stop();
            });
        }
        assert.deepEqual(problems, []);
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('keeps every kind of button filled under the pointer, and marks it', async () => {
        const page = await openReady('/settings');
        // Each kind, also as the focus model marks its buttons (which draw no outline).
        const classes = ['', 'btn', 'round', 'ghost', 'danger', 'primary', 'chip'];
        const kinds = [...classes.map((name) => [name, false]), ...classes.map((name) => [name, true])];
        await page.evaluate((all) => {
            const row = document.createElement('div');
            row.className = 'hover-kinds';
            row.style.cssText = 'position: fixed; z-index: 5000; top: 200px; left: 120px; display: flex; flex-wrap: wrap; gap: 24px';
            for (const [name, focusable] of all) {
                const button = document.createElement('button');
                if (name) button.className = name;
                if (focusable) button.setAttribute('data-focusable', '');
                button.textContent = name || 'plain';
                row.append(button);
            }
            document.body.append(row);
        }, kinds);
        const looks = (index) =>
            page.evaluate((at) => {
                const style = getComputedStyle(document.querySelectorAll('.hover-kinds button')[at]);
                return {
                    background: style.backgroundColor,
                    outline: style.outlineStyle === 'none' ? 'none' : style.outlineColor,
                    shadow: style.boxShadow
                };
            }, index);
        // The alpha of a computed colour: rgb() is opaque, rgba() says it.
        const alpha = (colour) => (colour.startsWith('rgba') ? Number(colour.slice(colour.lastIndexOf(',') + 1, -1)) : 1);
        const problems = [];
        for (const [index, [kind, focusable]] of kinds.entries()) {
            await page.mouse.move(5, 400);
            await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== 'running'));
            const rest = await looks(index);
            await page.hover(`.hover-kinds button >> nth=${index}`);
            await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== 'running'));
            const hovered = await looks(index);
            const what = `${kind || 'plain'}${focusable ? ' (focusable)' : ''}: ${JSON.stringify({ rest, hovered })}`;
            if (alpha(hovered.background) < alpha(rest.background)) problems.push(`loses its fill: ${what}`);
            if (JSON.stringify(hovered) === JSON.stringify(rest)) problems.push(`unmarked: ${what}`);
        }
        assert.deepEqual(problems, []);
        await page.close();
    });

    it('dims the title bar band with the rest of the window while a dialog is open', async () => {
        // The light theme, where the dimmed and the undimmed band differ most.
        await storeSettings({ theme: 'light' });
        const page = await openReady('/settings');
        try {
            await page.setViewportSize({ width: 1024, height: 700 });
            await page.evaluate(() => window.__vexa_dev.openDialog({ title: 'Sample' }));
            await page.waitForSelector('[role=dialog]');
            await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== 'running'));
            await settled(page);
            const band = await page.evaluate(() => document.querySelector('.titlebar').getBoundingClientRect().bottom);
            const pixels = await screenPixels(page, { x: 0, y: 0, width: 1024, height: 80 });
            // The title bar's band and the page just under it, both beside the dialog.
            const top = pixels.at(900, band / 2);
            const below = pixels.at(900, band + 20);
            assert.ok(Math.max(...top) < 140, `the band ${top} beside the dimmed page ${below}`);
            assert.ok(colourDistance(top, below) < 40, `the band ${top} beside the dimmed page ${below}`);
        } finally {
            await storeSettings({});
        }
        await page.close();
    });

    it('goes back through the history but never from the first screen or past its first entry', async () => {
        await storeSettings({ startupPage: 'home' });
        const page = await openReady('/');
        await page.keyboard.press('Escape');
        assert.equal(path(page), '/', 'back on / does nothing');

        await page.click('.sidebar .item[href="/guide"]');
        await page.waitForURL(/\/guide$/);
        await page.keyboard.press('Escape');
        await page.waitForURL((url) => url.pathname === '/');

        // The full-view player steps down first and the address stays.
        await page.click('.sidebar .item[href="/guide"]');
        await page.waitForURL(/\/guide$/);
        await page.evaluate(() => (window.__vexa_dev.player.view = 'fullscreen'));
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => window.__vexa_dev.player.view === 'mini');
        assert.equal(path(page), '/guide');

        const single = await openReady('/movies');
        await single.keyboard.press('Escape');
        assert.equal(path(single), '/movies', 'a history of one entry stays');
        // Closing this second page can stall in the headless browser; the context closes it
        // with the rest at the end.
        await page.close();
    });
});

describe('crash notice', () => {
    // A core of its own: every start of a page checks for reports, so one the other tests
    // opened first would already have announced it.
    let crashed;
    before(async () => {
        // A crash report from an earlier run lies in the log folder when the core starts.
        const prepare = ({ logDir }) => {
            mkdirSync(logDir, { recursive: true });
            writeFileSync(join(logDir, 'crash-1700000100.txt'), 'Vexa Player 1.0.4\nPanic: index out of range\n');
        };
        crashed = await startServe({ prepare });
    });
    after(async () => {
        await crashed?.stop();
    });

    it('shows once for a new report, stores its time, and not again at the next start', async () => {
        const page = await openPage(browser, crashed.origin, '/live');
        await page.waitForFunction(() => window.__vexa_dev.app.ready);
        await page.waitForSelector('.crash[role=alert]');
        assert.match(await page.textContent('.crash'), /closed unexpectedly last time/);
        // The notice shows as the time is stored; the store's answer may come a little later.
        await until('the report time stored', async () => (await crashed.call('settings_get', { key: 'lastCrashSeen' })).answer === 1700000100);
        // A dialog's backdrop does not cover it: the click reaches its button, and the dialog stays.
        await page.evaluate(() => window.__vexa_dev.openDialog({ title: 'Sample' }));
        await page.waitForSelector('[role=dialog]');
        await page.click('.crash button >> text=Dismiss', { timeout: 30_000 });
        await page.waitForFunction(() => !document.querySelector('.crash'));
        assert.equal(await page.evaluate(() => window.__vexa_dev.dialogOpen()), true);

        await page.reload();
        await page.waitForFunction(() => window.__vexa_dev?.app.ready);
        // The check is the last step of the start: once it has asked, the notice would be up.
        await page.waitForFunction(async () => {
            const answer = await fetch('/ipc/settings_get', {
                method: 'POST',
                headers: { 'Content-Type': 'application/json' },
                body: '{"key":"lastCrashSeen"}'
            });
            return (await answer.json()) === 1700000100;
        });
        assert.equal(await page.$('.crash'), null);
        await page.close();
    });
});

describe('settings screen', () => {
    const header = (page) => page.textContent('.settings .content h2');
    const shownSections = (page) =>
        page.$$eval('.settings .nav .section', (buttons) => buttons.map((button) => button.dataset.section));

    it('opens the section an alias names, and a stored buffer value outside the list is offered', async () => {
        await storeSettings({ bufferSeconds: 25 });
        const page = await openReady('/settings?section=playback');
        assert.equal(await header(page), 'Player');

        await page.click('.settings .nav .section[data-section=streaming]');
        await page.waitForFunction(() => document.querySelector('.settings .content h2')?.textContent === 'Streaming');
        const buffer = await page.evaluate(() => {
            const select = [...document.querySelectorAll('.settings .content select')].find((s) =>
                [...s.options].some((option) => option.textContent === '25 seconds')
            );
            return select && { value: select.value, options: [...select.options].map((option) => option.value) };
        });
        assert.deepEqual(buffer, { value: '25', options: ['10', '20', '25', '30', '45', '60', '90', '120'] });

        // The chosen section is remembered for the next opening without an address parameter.
        const again = await openReady('/settings');
        assert.equal(await header(again), 'Streaming');
        await again.close();
        await page.close();
    });

    it('folds the sections to a search, opens the first with Enter, and Escape clears only the text', async () => {
        const page = await openReady('/settings?section=appearance');
        await page.fill('.settings .nav input[type=search]', 'TRENDING');
        await page.waitForFunction(() => document.querySelectorAll('.settings .nav .section').length === 1);
        assert.deepEqual(await shownSections(page), ['home']);
        assert.equal(await header(page), 'Appearance', 'the current section stays shown');

        await page.fill('.settings .nav input[type=search]', 'nothing like this');
        await page.waitForSelector('.settings .nav .no-match');
        assert.equal(await page.textContent('.settings .nav .no-match'), 'No setting matches.');

        await page.fill('.settings .nav input[type=search]', 'buffer');
        await page.press('.settings .nav input[type=search]', 'Enter');
        await page.waitForFunction(() => document.querySelector('.settings .content h2')?.textContent === 'Streaming');

        await page.press('.settings .nav input[type=search]', 'Escape');
        assert.equal(await page.inputValue('.settings .nav input[type=search]'), '');
        assert.equal((await shownSections(page)).length, 16);
        assert.equal(path(page), '/settings', 'the first Escape did not go back');
        await page.close();
    });

    it('shows the versions in About', async () => {
        const page = await openReady('/settings?section=about');
        await page.waitForFunction(() => /^Version \S+ · libmpv \S+/.test(document.querySelector('.settings .content p')?.textContent ?? ''));
        await page.close();
    });
});

describe('first screen', () => {
    it('goes from / to the start page, and stays on any other address', async () => {
        await storeSettings({ startupPage: 'live' });
        const page = await openReady('/');
        await page.waitForURL(/\/live$/);
        const other = await openReady('/recordings');
        assert.equal(path(other), '/recordings');
        await other.close();
        await page.close();
    });

    it('opens the playlists when the library has none, whatever the start page', async () => {
        await storeSettings({ startupPage: 'live' });
        for (const { id } of (await serve.call('playlists_list')).answer) {
            assert.equal((await serve.call('playlist_delete', { id })).status, 200);
        }
        const page = await openReady('/');
        await page.waitForURL(/\/playlists$/);
        await page.close();
    });
});
