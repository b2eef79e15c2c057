// The page's frame in headless Chromium against the real core (`vexa-dev serve`).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openPage, setLanguage, shootSizes, startBrowser, startServe, until } from './harness.mjs';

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

const dev = (page, fn, arg) => page.evaluate(fn, arg);

describe('settings', () => {
    it('loads the defaults on an empty library, stores the whole object and reads it back', async () => {
        const page = await openPage(browser, serve.origin, '/live');
        await page.waitForFunction(() => window.__vexa_dev.app.ready);
        const loaded = await dev(page, () => window.__vexa_dev.app.settings);
        assert.equal(loaded.theme, 'default');
        assert.equal(loaded.accent, '#2f66f5');
        assert.equal(loaded.language, 'en');
        assert.equal(loaded.subLang, 'en');
        assert.equal(Object.keys(loaded).length, 42);
        assert.equal((await serve.call('settings_get', { key: 'app' })).answer, null, 'loading writes nothing');

        await dev(page, () => window.__vexa_dev.settings.updateSettings({ theme: 'light', accent: '#f5b041' }));
        const stored = (await serve.call('settings_get', { key: 'app' })).answer;
        assert.deepEqual(stored, { ...loaded, theme: 'light', accent: '#f5b041' });

        await page.reload();
        await page.waitForFunction(() => window.__vexa_dev?.app.ready);
        const look = await page.evaluate(() => ({
            theme: document.documentElement.getAttribute('data-theme'),
            contrast: document.documentElement.style.getPropertyValue('--accent-contrast'),
            settings: window.__vexa_dev.app.settings
        }));
        assert.equal(look.theme, 'light');
        assert.equal(look.contrast, '#111');
        assert.deepEqual(look.settings, stored);
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});

describe('toasts', () => {
    const shown = (page) =>
        page.$$eval('.toasts .toast', (toasts) =>
            toasts.map((toast) => `${toast.getAttribute('role')}:${toast.textContent.trim()}`)
        );

    it('replaces a repeated text and keeps at most four', async () => {
        const page = await openPage(browser, serve.origin);
        await dev(page, () => {
            const { toasts } = window.__vexa_dev;
            toasts.show('Saved', 'info', 60_000);
            toasts.show('Other', 'success', 60_000);
            toasts.show('Saved', 'error', 60_000);
        });
        // Newest on top; the error toast is announced as an alert.
        await page.waitForFunction(() => document.querySelectorAll('.toasts .toast').length === 2);
        assert.deepEqual(await shown(page), ['alert:Saved', 'status:Other']);

        await dev(page, () => {
            for (const text of ['1', '2', '3', '4']) window.__vexa_dev.toasts.show(text, 'info', 60_000);
        });
        await page.waitForFunction(() => document.querySelectorAll('.toasts .toast').length === 4);
        assert.deepEqual(await shown(page), ['status:4', 'status:3', 'status:2', 'status:1']);

        await page.click('.toasts .toast >> text=3');
        await page.waitForFunction(() => document.querySelectorAll('.toasts .toast').length === 3);
        assert.deepEqual(await shown(page), ['status:4', 'status:2', 'status:1']);
        assert.notEqual(await page.evaluate(() => document.activeElement?.className), 'toast', 'no focus taken');
        await page.close();
    });

    it('stays above an open dialog and its backdrop', async () => {
        const page = await openPage(browser, serve.origin, '/recordings');
        await dev(page, () => window.__vexa_dev.openDialog({ title: 'Sample' }));
        await page.waitForSelector('[role=dialog]');
        await dev(page, () => window.__vexa_dev.toasts.show('Give the playlist a name', 'error', 60_000));
        await page.waitForSelector('.toasts .toast');
        // Whatever is drawn at the toast's centre (after its rise-in) is the toast itself.
        await page.waitForFunction(
            () => {
                const toast = document.querySelector('.toasts .toast');
                const box = toast.getBoundingClientRect();
                const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
                return toast.contains(top) && getComputedStyle(toast).opacity === '1';
            }
        );
        await page.click('.toasts .toast');
        await page.waitForFunction(() => document.querySelectorAll('.toasts .toast').length === 0);
        assert.equal(await dev(page, () => window.__vexa_dev.dialogOpen()), true, 'the click went to the toast');
        await page.close();
    });
});

// The harness's button is drawn before the screen: the first test waits for the screen, whose
// first focus would otherwise land between its keys.
describe('dialog', () => {
    const state = (page) =>
        page.evaluate(() => {
            // The element drawn with the focus ring, named as focusedId names it.
            const ring = document.querySelector('.focused');
            return {
            open: window.__vexa_dev.dialogOpen(),
            focused: window.__vexa_dev.focusedId(),
            inDialog: window.__vexa_dev.focusInDialog(),
            ring: ring ? ring.id || (ring.classList.contains('close') ? 'close' : ring.tagName) : null
            };
        });

    it('traps the focus, closes on back and gives the focus back', async () => {
        const page = await openPage(browser, serve.origin, '/recordings');
        await page.waitForSelector('.recordings-screen [data-tab="recordings"]');
        await page.hover('#dev-open-dialog');
        await page.keyboard.press('ArrowDown'); // the first key only shows the focus
        assert.equal((await state(page)).ring, 'dev-open-dialog');
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => window.__vexa_dev.focusedId() === 'dev-dialog-input');
        assert.equal(await page.evaluate(() => document.activeElement?.id), 'dev-dialog-input');

        const visited = new Set();
        for (const key of ['Tab', 'ArrowDown', 'ArrowDown', 'ArrowRight', 'ArrowUp', 'ArrowUp', 'ArrowUp', 'Shift+Tab']) {
            await page.keyboard.press(key);
            const now = await state(page);
            assert.ok(now.open && now.inDialog && now.ring === now.focused, `${key}: ${JSON.stringify(now)}`);
            visited.add(now.focused);
        }
        assert.ok(visited.has('dev-dialog-ok') && visited.has('close'), [...visited].join());

        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !window.__vexa_dev.dialogOpen());
        assert.deepEqual(await state(page), {
            open: false,
            focused: 'dev-open-dialog',
            inDialog: false,
            ring: 'dev-open-dialog'
        });
        assert.equal(new URL(page.url()).pathname, '/recordings', 'back closed the dialog and did not navigate');
        await page.close();
    });

    it('closes on a press of the backdrop, and a dialog that cannot be closed ignores back', async () => {
        const page = await openPage(browser, serve.origin, '/recordings');
        await dev(page, () => window.__vexa_dev.openDialog({ title: 'Sample' }));
        await page.waitForSelector('[role=dialog]');
        await page.mouse.click(5, 400);
        await page.waitForFunction(() => !window.__vexa_dev.dialogOpen());

        await dev(page, () => window.__vexa_dev.openDialog({ title: 'Locked', closable: false, withBody: false }));
        await page.waitForSelector('[role=dialog]');
        assert.equal(await page.$('[role=dialog] .close'), null, 'no close button');
        await page.waitForFunction(() => window.__vexa_dev.focusedId() === 'dev-dialog-cancel');
        await page.keyboard.press('Escape');
        await page.mouse.click(5, 400);
        assert.equal(await dev(page, () => window.__vexa_dev.dialogOpen()), true);
        assert.equal(new URL(page.url()).pathname, '/recordings');
        await page.close();
    });

    it('leaves the title bar above its backdrop, so the window can still be moved', async () => {
        const page = await openPage(browser, serve.origin, '/recordings');
        await dev(page, () => window.__vexa_dev.openDialog({ title: 'Sample' }));
        await page.waitForSelector('[role=dialog]');
        const hit = await page.evaluate(() => {
            const box = document.querySelector('.titlebar').getBoundingClientRect();
            return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.className ?? null;
        });
        assert.match(hit, /\bdrag\b/);
        await page.close();
    });
});

describe('start view', () => {
    it('comes with the document, and gives way to the first screen it stood in for', async () => {
        const html = await (await fetch(`${serve.origin}/`)).text();
        assert.match(html, /<div id="start-view"/);
        // The first screen's files are asked for with the document, beside the layout's.
        assert.match(html, /<link href="\/_app\/immutable\/nodes\/[1-9][0-9]*\.[^"]+\.js" rel="modulepreload">/);
        assert.match(html, /<link href="\/_app\/immutable\/assets\/[^"]+-latin-wght-normal\.[^"]+\.woff2" rel="preload" as="font"/);

        const page = await openPage(browser, serve.origin, '/');
        await page.waitForSelector('.home .scroll');
        // Left under the page, it would show through wherever video plays.
        assert.equal(await page.$('#start-view'), null);
        await page.close();
    });
});

describe('frame', () => {
    const sidebar = (page) =>
        page.evaluate(() => ({
            items: [...document.querySelectorAll('.sidebar .item')].map((item) => item.getAttribute('href')),
            active: [...document.querySelectorAll('.sidebar .item.active')].map((item) => item.getAttribute('href')),
            slots: document.documentElement.style.getPropertyValue('--sidebar-slots')
        }));

    it('marks the entry of the current address and hides films for a live-only playlist', async () => {
        const cases = [
            ['/', ['/']],
            ['/movies/5', ['/movies']],
            ['/settings?section=backup', ['/settings']],
            ['/series', ['/series']]
        ];
        for (const [path, active] of cases) {
            const page = await openPage(browser, serve.origin, path);
            assert.deepEqual((await sidebar(page)).active, active, path);
            await page.close();
        }

        const page = await openPage(browser, serve.origin, '/guide');
        // The start loads the library's playlists; the list below replaces them afterwards.
        await page.waitForFunction(() => window.__vexa_dev.app.ready);
        assert.deepEqual(await sidebar(page), {
            items: ['/', '/live', '/movies', '/series', '/guide', '/multi', '/recordings', '/playlists', '/settings'],
            active: ['/guide'],
            slots: '10'
        });
        await dev(page, () => {
            const { app } = window.__vexa_dev;
            app.playlists = [
                { id: 1, name: 'Live', liveOnly: true },
                { id: 2, name: 'Everything' }
            ];
            app.activeId = 1;
        });
        await page.waitForFunction(() => document.querySelectorAll('.sidebar .item').length === 7);
        const liveOnly = await sidebar(page);
        assert.ok(!liveOnly.items.includes('/movies') && !liveOnly.items.includes('/series'));
        assert.equal(liveOnly.slots, '8');
        await dev(page, () => (window.__vexa_dev.app.activeId = 2));
        await page.waitForFunction(() => document.querySelectorAll('.sidebar .item').length === 9);
        assert.equal((await sidebar(page)).slots, '10');

        // A click navigates inside the page, without loading it again.
        await page.evaluate(() => (window.__sameDocument = true));
        await page.click('.sidebar .item[href="/live"]');
        await page.waitForURL(/\/live$/);
        assert.equal(await page.evaluate(() => window.__sameDocument), true);
        await page.close();
    });

    // Runs `check` with the page in each of its languages, and puts English back.
    async function inEveryLanguage(page, check) {
        const setLanguage = async (language) => {
            await dev(page, (id) => window.__vexa_dev.settings.updateSettings({ language: id }), language);
            await page.waitForFunction((id) => document.documentElement.lang === id, language);
        };
        try {
            for (const language of ['en', 'ar', 'de', 'es', 'fr', 'it', 'pt', 'tr']) {
                await setLanguage(language);
                await check(language);
            }
        } finally {
            await setLanguage('en');
        }
    }

    it('shows every sidebar label whole inside the rail in every language, readable', async () => {
        const page = await openPage(browser, serve.origin, '/live');
        await page.waitForFunction(() => window.__vexa_dev.app.ready);
        await inEveryLanguage(page, async (language) => {
            const wrong = await page.$$eval('.sidebar .item .label', (labels) =>
                labels
                    .filter((label) => {
                        const rail = label.closest('.sidebar').getBoundingClientRect();
                        const box = label.getBoundingClientRect();
                        // In fractions of a pixel: a text a hair wider than its box ends in an ellipsis.
                        const range = document.createRange();
                        range.selectNodeContents(label);
                        const cut = range.getBoundingClientRect().width > box.width;
                        return box.left < rail.left - 0.5 || box.right > rail.right + 0.5 || cut || parseFloat(getComputedStyle(label).fontSize) < 8;
                    })
                    .map((label) => `${label.textContent} ${label.scrollWidth}/${label.clientWidth}`)
            );
            assert.deepEqual(wrong, [], language);
        });
        await page.close();
    });

    it("shows every settings section's name whole in every language in a small window", async () => {
        const page = await openPage(browser, serve.origin, '/settings');
        await page.setViewportSize({ width: 1024, height: 700 });
        await page.waitForFunction(() => window.__vexa_dev.app.ready);
        await page.waitForSelector('.nav .section');
        await inEveryLanguage(page, async (language) => {
            const cut = await page.$$eval('.nav .section, .nav .group-label', (labels) =>
                labels
                    .filter((label) => label.scrollWidth > label.clientWidth + 1)
                    .map((label) => `${label.textContent.trim()} ${label.scrollWidth}/${label.clientWidth}`)
            );
            assert.deepEqual(cut, [], language);
        });
        await page.close();
    });

    it('gives the title bar no height while the video fills the window without its controls', async () => {
        const page = await openPage(browser, serve.origin, '/live');
        const bar = () =>
            page.evaluate(() => {
                const bar = document.querySelector('.titlebar');
                return {
                    height: document.documentElement.style.getPropertyValue('--titlebar-h'),
                    classes: bar ? [...bar.classList].filter((c) => !c.startsWith('svelte-')).sort() : null,
                    hits: bar ? getComputedStyle(bar).pointerEvents !== 'none' : false
                };
            });
        assert.deepEqual(await bar(), { height: 'var(--titlebar-size)', classes: ['shown', 'titlebar'], hits: true });

        await dev(page, () => {
            window.__vexa_dev.player.view = 'fullscreen';
            window.__vexa_dev.player.controlsVisible = false;
        });
        await page.waitForFunction(() => document.documentElement.style.getPropertyValue('--titlebar-h') === '0px');
        assert.deepEqual(await bar(), { height: '0px', classes: ['overlay', 'titlebar'], hits: false });

        await dev(page, () => (window.__vexa_dev.player.controlsVisible = true));
        await page.waitForFunction(() => document.querySelector('.titlebar.shown'));
        assert.deepEqual(await bar(), { height: '0px', classes: ['overlay', 'shown', 'titlebar'], hits: true });

        await dev(page, () => (window.__vexa_dev.player.pip = true));
        await page.waitForFunction(() => !document.querySelector('.titlebar'));
        assert.equal((await bar()).height, '0px');
        await page.close();
    });
});

describe("names in the page's language", () => {
    // The themes, and the keys the player's tooltips and shortcut list name, as each language
    // names them (a key whose name is a letter or a symbol keeps it).
    const NAMES = {
        en: { themes: ['Vexa Dark', 'Midnight', 'Graphite', 'Pure Black', 'Light'], space: 'Space', esc: 'Esc' },
        fr: { themes: ['Vexa sombre', 'Minuit', 'Graphite', 'Noir pur', 'Clair'], space: 'Espace', esc: 'Échap' },
        ar: { themes: ['Vexa الداكن', 'منتصف الليل', 'غرافيت', 'أسود خالص', 'فاتح'], space: 'مسافة', esc: 'خروج (Esc)' },
        de: { themes: ['Vexa Dunkel', 'Mitternacht', 'Graphit', 'Reines Schwarz', 'Hell'], space: 'Leertaste', esc: 'Esc' },
        es: { themes: ['Vexa oscuro', 'Medianoche', 'Grafito', 'Negro puro', 'Claro'], space: 'Espacio', esc: 'Esc' },
        it: { themes: ['Vexa scuro', 'Mezzanotte', 'Grafite', 'Nero puro', 'Chiaro'], space: 'Spazio', esc: 'Esc' },
        pt: { themes: ['Vexa escuro', 'Meia-noite', 'Grafite', 'Preto puro', 'Claro'], space: 'Espaço', esc: 'Esc' },
        tr: { themes: ['Vexa Koyu', 'Gece yarısı', 'Grafit', 'Saf siyah', 'Açık'], space: 'Boşluk', esc: 'Esc' }
    };

    it('names the themes and the custom accent', async () => {
        const page = await openPage(browser, serve.origin, '/settings?section=appearance');
        await page.waitForSelector('.themes .theme');
        const problems = [];
        try {
            for (const [language, { themes }] of Object.entries(NAMES)) {
                await setLanguage(page, language);
                const shown = await page.$$eval('.themes .theme', (buttons) => buttons.map((button) => button.textContent.trim()));
                if (JSON.stringify(shown) !== JSON.stringify(themes)) problems.push(`${language}: ${shown.join(', ')}`);
                const accent = await page.getAttribute('input.picker', 'aria-label');
                if (accent !== (await page.getAttribute('input.picker', 'title'))) problems.push(`${language}: the custom accent is named "${accent}"`);
                if (['en', 'fr', 'ar'].includes(language)) await shootSizes(page, `themes-${language}`);
            }
        } finally {
            await setLanguage(page, 'en');
        }
        assert.deepEqual(problems, []);
        await page.close();
    });

    it("names the player's keys in its pause tooltip and its shortcut list", async () => {
        const page = await openPage(browser, serve.origin, '/');
        await page.waitForFunction(() => window.__vexa_dev.app.ready);
        await dev(page, () => window.__vexa_dev.settings.updateSettings({ controlsHideSeconds: 3600 }));
        // A stream that cannot open: the full player and its bars show all the same.
        await dev(page, () => window.__vexa_page.play({ url: 'http://127.0.0.1:9/clip.mp4', title: 'Clip' }));
        await until('the full player', () => dev(page, () => window.__vexa_page.player.view === 'fullscreen'));
        const problems = [];
        try {
            await dev(page, () => (window.__vexa_page.player.controlsVisible = true));
            await page.click('.bar.bottom button[data-tip="Settings"]');
            await page.click('.menu[data-menu="settings"] .entry:has-text("Keyboard shortcuts")');
            await page.waitForSelector('.menu[data-menu="keys"] .keys th');
            for (const [language, { space, esc }] of Object.entries(NAMES)) {
                await setLanguage(page, language);
                // Each key name is isolated in its own direction (marks that show nothing).
                const keys = await page.$$eval('.menu[data-menu="keys"] .keys th', (cells) =>
                    cells.map((cell) => cell.textContent.replace(/[\u2066-\u2069]/g, '').trim())
                );
                const tip = await page.getAttribute('.bar.bottom .row > button:first-child', 'data-tip');
                if (keys[0] !== `${space} / K`) problems.push(`${language}: play and pause are "${keys[0]}"`);
                if (keys.at(-1) !== esc) problems.push(`${language}: back is "${keys.at(-1)}"`);
                if (!tip.endsWith(`(${space})`)) problems.push(`${language}: the tooltip says "${tip}"`);
                // Every key starts on the list's own edge and keeps clear of its text, which
                // starts on the key's first line, in either direction (the widest key, "Esc"'s
                // name in Arabic, ran into its text).
                const rows = await page.$$eval('.menu[data-menu="keys"] .keys tr', (rows) =>
                    rows.map((row) => {
                        const range = (cell) => {
                            const contents = document.createRange();
                            contents.selectNodeContents(cell);
                            return contents;
                        };
                        // The key's whole name (its pieces run both ways in Arabic), and the
                        // text's lines together for its side, its first line for its height.
                        const key = range(row.cells[0]).getBoundingClientRect();
                        const lines = range(row.cells[1]);
                        const text = lines.getBoundingClientRect();
                        const first = lines.getClientRects()[0];
                        const rtl = getComputedStyle(row).direction === 'rtl';
                        return {
                            name: row.cells[0].textContent.replace(/[\u2066-\u2069]/g, ''),
                            edge: rtl ? key.right : key.left,
                            gap: rtl ? key.left - text.right : text.left - key.right,
                            rise: Math.abs(key.bottom - first.bottom)
                        };
                    })
                );
                for (const row of rows) {
                    if (Math.abs(row.edge - rows[0].edge) > 1) problems.push(`${language}: "${row.name}" starts off the others' edge`);
                    if (row.gap < 8) problems.push(`${language}: "${row.name}" is ${Math.round(row.gap)} px from its text`);
                    if (row.rise > 3) problems.push(`${language}: "${row.name}" is not on its text's first line`);
                }
                if (['en', 'fr', 'ar'].includes(language)) await shootSizes(page, `shortcuts-${language}`);
            }
        } finally {
            await setLanguage(page, 'en');
            await dev(page, () => window.__vexa_dev.settings.updateSettings({ controlsHideSeconds: 3.5 }));
            await dev(page, () => window.__vexa_page.player.stop());
        }
        assert.deepEqual(problems, []);
        await page.close();
    });
});
