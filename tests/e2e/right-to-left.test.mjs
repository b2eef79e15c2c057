// The screens that read right to left in Arabic, in headless Chromium against the real core, on
// an imported playlist of Arabic and Latin films that play a loopback clip, each in Arabic and
// in English at the smallest usual window and a common one: the sidebar's labels keep inside
// their tabs, the category rail's names start on one edge with their counts lined up on the
// other, poster titles line up on the page's start side (a Latin one's start in view), and the
// mini player sits clear of the sidebar after the window was resized in the full player, its
// time shown whole, and the sidebar it shows beside fits its labels to the new size. Live TV's
// channel rows, its category rail and Home's channel cards keep a long Latin channel or group
// name's start in view, cut at its end with an ellipsis, and line short names up with the page.
// With metadata from the loopback fakes, every piece of the library's and the services' text
// (titles, descriptions, episode names, genres, channel and programme names) reads in its own
// direction in an Arabic page: on the demo catalogue's details pages, and on Home, its banner,
// the guide and Live TV of the imported playlist, whose last channel has a guide; a line the
// page composes of such parts keeps each count with its word.
// The banner's texts stand on the side where the page's lines start.
// The guide's arrows point the way their times lie on its axis, and the keys move that way.
// The category filter's hint fits its box or ends in an ellipsis, in every language.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startFakeMeta } from './fake-meta.mjs';
import { loadPlaylist, xmltv } from './guide-fixtures.mjs';
import {
    openPage,
    setLanguage,
    settled,
    startBrowser,
    startClipServer,
    startServe,
    until,
    untilPlaying
} from './harness.mjs';

const SIZES = [
    { width: 1024, height: 700 },
    { width: 1280, height: 800 }
];
const LANGUAGES = ['ar', 'en'];
const ALL_LANGUAGES = ['en', 'ar', 'de', 'es', 'fr', 'it', 'pt', 'tr'];
// The demo catalogue every data folder holds.
const DEMO = 1;

// Categories of uneven counts (one and two digits), named in Arabic (one led by a number,
// one too long for the rail) and in Latin letters (one short, one too long).
const GROUPS = [
    ['دراما', 11],
    ['2018 أفلام', 7],
    ['Action', 5],
    ['وثائقيات عربية طويلة الاسم عن الجبال والبحار', 4],
    ['A Very Long Latin Category Name Indeed', 2],
    ['كوميديا', 1]
];

// Live channels beside the films: Latin and Arabic names, short and far too long for a row,
// in a Latin group too long for the rail and an Arabic one; the last one has a guide.
const LONG_CHANNEL = 'Vexa Sports Premium Channel Name That Goes On And On Across The Whole Row HD';
const LONG_GROUP = 'A Very Long Latin Group Of Channels That Goes On';
const GUIDED = 'Harbour News';
const CHANNELS = [
    [LONG_GROUP, LONG_CHANNEL],
    [LONG_GROUP, 'BBC One'],
    ['أخبار', 'قناة الأخبار'],
    ['أخبار', GUIDED, 'harbour.tv']
];
// Films the metadata fakes know, for Home's banner (one with a title logo, one without).
const KNOWN_FILMS = ['Skyline Run (2024)', 'Iron Tide (2023)'];

// The guided channel's programmes around now: Latin and Arabic titles and descriptions, each
// description ending in a full stop.
function guideFor(now) {
    const HOUR = 3_600_000;
    const at = Math.floor(now / HOUR) * HOUR;
    return xmltv([
        {
            id: 'harbour.tv',
            programmes: [
                [at - 2 * HOUR, at, 'Night Shift at the Docks', 'Cranes, tugs and the people who work until morning.'],
                [at, at + 2 * HOUR, 'Morning Tide', 'Boats come home at dawn, and the harbour wakes.'],
                [at + 2 * HOUR, at + 3 * HOUR, 'نشرة الميناء', 'آخر أخبار الميناء والسفن.'],
                [at + 3 * HOUR, at + 5 * HOUR, '24 Hours of Sail', 'A race around the bay, told by its crews.']
            ]
        }
    ]);
}

let serve;
let browser;
let fakes;
let files;
let media;
let playlistId;

// Film titles in Arabic and Latin letters, short and too long for a poster's cell.
function playlistLines() {
    const lines = ['#EXTM3U'];
    let n = 0;
    for (const [group, count] of GROUPS) {
        for (let i = 0; i < count; i++, n++) {
            const name = [
                `فيلم ${n}`,
                `Clip Film ${n}`,
                `رحلة طويلة عبر الجبال والوديان ${n}`,
                `The Quiet Journey Over The Hills ${n}`
            ][n % 4];
            lines.push(`#EXTINF:-1 group-title="${group}",${name} (${1990 + n})`, `${media.origin}/movie/u/p/${1000 + n}.mp4`);
        }
    }
    for (const [at, name] of KNOWN_FILMS.entries())
        lines.push(`#EXTINF:-1 group-title="Action",${name}`, `${media.origin}/movie/u/p/${2000 + at}.mp4`);
    CHANNELS.forEach(([group, name, tvgId], n) =>
        lines.push(`#EXTINF:-1${tvgId ? ` tvg-id="${tvgId}"` : ''} group-title="${group}",${name}`, `${media.origin}/live/${n}.ts`)
    );
    return lines;
}

before(async () => {
    files = mkdtempSync(join(tmpdir(), 'vexa-rtl-'));
    serve = await startServe();
    browser = await startBrowser();
    fakes = await startFakeMeta();
    await fakes.applyTo(serve);
    media = await startClipServer(files);
    playlistId = await loadPlaylist(serve, files, 'Both ways', playlistLines());
    await serve.ok('settings_set', { key: 'activePlaylistId', value: playlistId });
    const guidePath = join(files, 'guide.xml');
    writeFileSync(guidePath, guideFor(Date.now()));
    const source = await serve.ok('epg_source_add', { playlistId, name: 'Harbour', url: guidePath });
    await serve.ok('epg_source_select', { playlistId, id: source.id });
    await serve.ok('epg_import', { playlistId });
    await until('the guide import', async () => (await serve.ok('epg_coverage', { playlistId })).withGuide === 1, 120_000);
    // The long channel and the Arabic one are favourites, for Home's row of channel cards.
    const channels = await serve.ok('channels_query', {
        query: { playlistId, group: null, search: null, favoritesOnly: false, offset: 0, limit: 10 }
    });
    for (const channel of channels.filter((row) => row.name === LONG_CHANNEL || row.name === 'قناة الأخبار'))
        await serve.ok('channel_set_favorite', { id: channel.id, favorite: true });
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    await fakes?.stop();
    await media?.stop();
    rmSync(files, { recursive: true, force: true });
});

// Each case's size and language, set on the page; the sizes' table crossed with the languages.
async function* cases(page, languages = LANGUAGES) {
    try {
        for (const size of SIZES) {
            for (const language of languages) {
                await page.setViewportSize(size);
                await setLanguage(page, language);
                await settled(page);
                yield { ...size, language, rtl: language === 'ar', where: `${size.width}×${size.height} ${language}` };
            }
        }
    } finally {
        await setLanguage(page, 'en');
    }
}

const near = (a, b) => Math.abs(a - b) <= 1;
const intersect = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// Each sidebar label shows whole, centred under its icon and inside the rail: one longer than
// its tab reaches past it towards the rail's edges, and is drawn smaller where even that is not
// enough.
async function assertLabelsWhole(page, where) {
    const labels = await page.$$eval('.sidebar .item', (items) =>
        items.map((item) => {
            const label = item.querySelector('.label');
            // In fractions of a pixel: a text a hair wider than its box ends in an ellipsis too.
            const range = document.createRange();
            range.selectNodeContents(label);
            const box = label.getBoundingClientRect().toJSON();
            return {
                text: label.textContent,
                tab: item.getBoundingClientRect().toJSON(),
                rail: item.closest('.sidebar').getBoundingClientRect().toJSON(),
                box,
                cut: range.getBoundingClientRect().width > box.width
            };
        })
    );
    assert.ok(labels.length >= 7, `${where}: the sidebar's entries`);
    for (const label of labels) {
        const what = `${where}: "${label.text}" ${JSON.stringify(label)}`;
        assert.ok(!label.cut, `cut: ${what}`);
        assert.ok(label.box.left >= label.rail.left - 0.5 && label.box.right <= label.rail.right + 0.5, what);
        const middle = (box) => (box.left + box.right) / 2;
        assert.ok(Math.abs(middle(label.box) - middle(label.tab)) <= 1, `off its tab: ${what}`);
    }
}

// The box, the text's extent, the first letter's and the text's direction of every element
// that `selector` finds: where a text is cut, and from which end.
function measureLines(page, selector) {
    return page.$$eval(selector, (elements) =>
        elements.map((element) => {
            const text = document.createTreeWalker(element, NodeFilter.SHOW_TEXT).nextNode();
            const range = document.createRange();
            range.selectNodeContents(text);
            const glyphs = range.getBoundingClientRect().toJSON();
            range.setEnd(text, 1);
            const style = getComputedStyle(element);
            const box = element.getBoundingClientRect().toJSON();
            return {
                text: text.data,
                box,
                inner: { left: box.left + parseFloat(style.paddingLeft), right: box.right - parseFloat(style.paddingRight) },
                glyphs,
                first: range.getBoundingClientRect().toJSON(),
                cut: element.scrollWidth > element.clientWidth,
                overflow: style.textOverflow,
                direction: style.direction
            };
        })
    );
}

// A Latin text keeps its first letter in view at its left, and when cut, ends in an ellipsis
// on its right; a text that fits lines up on the page's start side.
function assertLine(line, rtl, where) {
    const what = `${where}: "${line.text}" ${JSON.stringify(line)}`;
    const latin = /^[^\p{L}]*\p{Script=Latin}/u.test(line.text);
    assert.ok(line.first.left >= line.box.left - 0.5 && line.first.right <= line.box.right + 0.5, `start hidden: ${what}`);
    if (latin) {
        assert.ok(line.first.left <= line.glyphs.left + 0.5, what);
        if (line.cut) assert.ok(line.overflow === 'ellipsis' && line.direction === 'ltr', `not cut at its end: ${what}`);
    }
    if (!line.cut)
        assert.ok(rtl ? near(line.glyphs.right, line.inner.right) : near(line.glyphs.left, line.inner.left), `not lined up: ${what}`);
}

// Every drawn character of each element that `selector` finds, in reading order, with its
// box: where each one landed on its line. The marquee's second copy of a title is left out.
function measureCharacters(page, selector) {
    return page.$$eval(selector, (elements) =>
        elements.map((element) => {
            const chars = [];
            const range = document.createRange();
            const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
            for (let node = walker.nextNode(); node; node = walker.nextNode()) {
                if (node.parentElement.closest('[aria-hidden="true"]')) continue;
                for (let i = 0; i < node.data.length; i++) {
                    range.setStart(node, i);
                    range.setEnd(node, i + 1);
                    const { left, right, top, bottom, width } = range.getBoundingClientRect();
                    chars.push({ char: node.data[i], left, right, top, bottom, drawn: width > 0 && /\S/.test(node.data[i]) });
                }
            }
            return { text: chars.map((c) => c.char).join(''), chars };
        })
    );
}

const sameLine = (a, b) => a.top < b.bottom - 1 && b.top < a.bottom - 1;

// A piece of user data reads in the direction of its first letter: its first character begins
// its line (on the left for a Latin text, on the right for an Arabic one) and its last one, a
// full stop say, ends its own line. Answers whether the text had a letter to go by.
function assertOwnDirection(line, where) {
    const letter = /[\p{Script=Latin}\p{Script=Arabic}]/u.exec(line.text)?.[0];
    const drawn = line.chars.filter((c) => c.drawn);
    if (!letter || drawn.length < 2) return false;
    const rtl = /\p{Script=Arabic}/u.test(letter);
    const first = drawn[0];
    const last = drawn.at(-1);
    const firstLine = drawn.filter((c) => sameLine(c, first));
    const lastLine = drawn.filter((c) => sameLine(c, last));
    const what = `${where}: "${line.text}"`;
    if (rtl) {
        assert.ok(first.right >= Math.max(...firstLine.map((c) => c.right)) - 0.5, `"${first.char}" not at the start: ${what}`);
        assert.ok(last.left <= Math.min(...lastLine.map((c) => c.left)) + 0.5, `"${last.char}" not at the end: ${what}`);
    } else {
        assert.ok(first.left <= Math.min(...firstLine.map((c) => c.left)) + 0.5, `"${first.char}" not at the start: ${what}`);
        assert.ok(last.right >= Math.max(...lastLine.map((c) => c.right)) - 0.5, `"${last.char}" not at the end: ${what}`);
    }
    return true;
}

// In a line the page composes of parts, a count written beside its Arabic word ("6 حلقات") is
// drawn as one piece: no other character of its line lands between its number and its word.
// Answers how many counts there were.
function assertCountsWhole(line, where) {
    let counts = 0;
    for (const match of line.text.matchAll(/\p{Nd}+\s+\p{Script=Arabic}+/gu)) {
        const inside = line.chars.slice(match.index, match.index + match[0].length).filter((c) => c.drawn);
        const left = Math.min(...inside.map((c) => c.left));
        const right = Math.max(...inside.map((c) => c.right));
        const between = line.chars.filter(
            (c, at) =>
                c.drawn &&
                (at < match.index || at >= match.index + match[0].length) &&
                sameLine(c, inside[0]) &&
                c.left < right - 0.5 &&
                c.right > left + 0.5
        );
        assert.deepEqual(between.map((c) => c.char), [], `"${match[0]}" torn apart in ${where}: "${line.text}"`);
        counts++;
    }
    return counts;
}

// The direction a chevron icon points on screen (-1 left, 1 right): from its ends to its tip.
function chevronPointing(page, selector) {
    return page.$eval(selector, (button) => {
        const path = button.querySelector('svg path');
        const matrix = path.getScreenCTM();
        const at = (length) => new DOMPoint(path.getPointAtLength(length).x, 0).matrixTransform(matrix).x;
        const total = path.getTotalLength();
        return Math.sign(at(total / 2) - at(0));
    });
}

// Where each switch's knob stands in its track, from -1 (the left end) to 1 (the right end).
function knobSides(page, selector) {
    return page.$$eval(selector, (inputs) =>
        inputs.map((input) => {
            const knob = getComputedStyle(input, '::after');
            const box = input.getBoundingClientRect();
            const shift = knob.transform === 'none' ? 0 : new DOMMatrix(knob.transform).e;
            const centre = box.left + input.clientLeft + parseFloat(knob.left) + shift + parseFloat(knob.width) / 2;
            return { checked: input.checked, side: (centre - (box.left + box.width / 2)) / (box.width / 2) };
        })
    );
}

// Whatever the page draws down the middle of the rail belongs to the rail: points where
// something else is uppermost, with what is there.
function overRail(page) {
    return page.evaluate(() => {
        const rail = document.querySelector('.sidebar').getBoundingClientRect();
        const found = [];
        for (let y = rail.top + 10; y < rail.bottom - 4; y += 24) {
            const element = document.elementFromPoint(rail.left + rail.width / 2, y);
            if (!element?.closest('.sidebar')) found.push(`${Math.round(y)}: ${element?.outerHTML.slice(0, 80)}`);
        }
        return found;
    });
}

describe('right to left', () => {
    it('stands the rail where lines start, the screens beside it, and moves switch knobs towards the end', async () => {
        const page = await openPage(browser, serve.origin, '/');
        await page.waitForFunction(() => window.__vexa_dev.app.ready);
        // The screens of the frame: each laid out beside the rail, none drawing over it.
        const routes = ['/', '/live', '/guide', '/multi', '/settings?section=appearance', '/settings?section=home'];
        try {
            for await (const { width, height, rtl, where } of cases(page, ['en', 'fr', 'ar'])) {
                // Switched on, a knob stands at the end of its line; off, at its start.
                const knobs = [];
                for (const route of routes) {
                    await page.goto(serve.origin + route);
                    await page.waitForFunction(() => window.__vexa_dev?.app?.ready);
                    await page.waitForSelector('main.content > *');
                    // The rail takes its size from its entries once they are drawn, and the
                    // screen slides to its new edge.
                    await page.waitForFunction(() =>
                        document.getAnimations().every((animation) => !(animation instanceof CSSTransition))
                    );
                    await settled(page);
                    const boxes = await page.evaluate(() => {
                        const box = (selector) => document.querySelector(selector)?.getBoundingClientRect().toJSON() ?? null;
                        return { rail: box('.sidebar'), content: box('main.content'), titlebar: box('.titlebar') };
                    });
                    const what = `${where} ${route}: ${JSON.stringify(boxes)}`;
                    const { rail, content, titlebar } = boxes;
                    assert.ok(rtl ? near(rail.right, width) : near(rail.left, 0), `the rail on the side where lines start: ${what}`);
                    // Apart, within the rounding of fractional edges.
                    const overlap = Math.min(rail.right, content.right) - Math.max(rail.left, content.left);
                    assert.ok(overlap < 0.5, `the screen under the rail: ${what}`);
                    assert.ok(near(content.left, rtl ? 0 : rail.right) && near(content.right, rtl ? rail.left : width), what);
                    assert.ok(near(content.bottom, height), what);
                    if (titlebar) assert.ok(titlebar.bottom <= rail.top + 0.5 && titlebar.bottom <= content.top + 0.5, what);
                    assert.deepEqual(await overRail(page), [], `drawn over the rail: ${what}`);
                    knobs.push(...(await knobSides(page, '.settings .content input[type=checkbox]')));
                }
                assert.ok(knobs.some((knob) => knob.checked) && knobs.some((knob) => !knob.checked), `${where}: ${JSON.stringify(knobs)}`);
                for (const knob of knobs) {
                    const towardsEnd = rtl ? -knob.side : knob.side;
                    assert.ok(knob.checked ? towardsEnd > 0.2 : towardsEnd < -0.2, `${where}: ${JSON.stringify(knob)}`);
                }
            }
        } finally {
            await page.setViewportSize(SIZES[0]);
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('keeps the sidebar labels whole under their icons, inside the rail', async () => {
        const page = await openPage(browser, serve.origin, '/movies');
        await page.waitForFunction(() => window.__vexa_dev.app.ready);
        for await (const { where } of cases(page, ALL_LANGUAGES)) await assertLabelsWhole(page, where);
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('opens a menu under its button into the screen, on whichever side the button stands', async () => {
        const page = await openPage(browser, serve.origin, '/movies');
        await page.waitForFunction(() => window.__vexa_dev.app.ready);
        for await (const { width, where } of cases(page)) {
            await page.click('.sortbutton');
            const menu = await (await page.waitForSelector('.popover[role="menu"]')).evaluate((el) => el.getBoundingClientRect().toJSON());
            assert.ok(menu.left >= 0 && menu.right <= width, `${where}: the sort menu ${JSON.stringify(menu)}`);
            await page.keyboard.press('Escape');
            await page.waitForSelector('.popover', { state: 'detached' });
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it("starts the rail's names on one edge with the counts on the other, and lines poster titles up with the page", async () => {
        const page = await openPage(browser, serve.origin, '/movies');
        await page.waitForSelector('.titles .track .cell .poster');
        for await (const { where, rtl } of cases(page)) {
            // The box, the text's extent and the first letter's of every category name and
            // poster title, with the counts beside the names.
            const names = await measureLines(page, '.cat .name');
            const countBoxes = await page.$$eval('.cat', (rows) =>
                rows.map((row) => row.querySelector('.count')?.getBoundingClientRect().toJSON() ?? null)
            );
            const measured = {
                rail: names.map((name, at) => ({ name, count: countBoxes[at] ?? null })),
                titles: (await measureLines(page, '.titles .track .cell .poster .title')).map((title) => ({
                    ...title,
                    fits: !title.cut
                }))
            };
            assert.ok(measured.rail.length === 3 + GROUPS.length, `${where}: the rail's rows ${JSON.stringify(measured.rail)}`);
            // Where each name's drawn text begins: its text's start edge, or its box's where the
            // text runs past it.
            const starts = measured.rail.map(({ name }) =>
                rtl ? Math.min(name.glyphs.right, name.inner.right) : Math.max(name.glyphs.left, name.inner.left)
            );
            const what = `${where}: ${JSON.stringify(measured.rail)}`;
            assert.ok(starts.every((start) => near(start, starts[0])), `names start unevenly ${JSON.stringify(starts)}: ${what}`);
            const counts = measured.rail.filter((row) => row.count).map((row) => (rtl ? row.count.left : row.count.right));
            assert.equal(counts.length, GROUPS.length, what);
            assert.ok(counts.every((edge) => near(edge, counts[0])), `counts apart ${JSON.stringify(counts)}: ${what}`);
            // The counts stand on the far side of the names.
            for (const row of measured.rail.filter((row) => row.count))
                assert.ok(rtl ? row.count.right <= row.name.box.left + 0.5 : row.count.left >= row.name.box.right - 0.5, what);

            assert.ok(measured.titles.length > 4, `${where}: no titles drawn`);
            for (const title of measured.titles) {
                const what = `${where}: "${title.text}" ${JSON.stringify(title)}`;
                // A title that fits lines up on the page's start side, in either script.
                const lined = rtl ? near(title.glyphs.right, title.inner.right) : near(title.glyphs.left, title.inner.left);
                if (title.fits) assert.ok(lined, what);
                // Its first letter is in view, at the start of its own script's direction.
                const rightToLeft = /^[^\p{L}]*[\u0600-\u06FF]/u.test(title.text);
                assert.ok(title.first.left >= title.box.left - 0.5 && title.first.right <= title.box.right + 0.5, what);
                if (rightToLeft) assert.ok(title.first.right >= title.glyphs.right - 0.5, what);
                else assert.ok(title.first.left <= title.glyphs.left + 0.5, what);
            }
            // Arabic and Latin titles, short and cut, were among them.
            for (const kind of ['فيلم', 'Clip Film', 'رحلة طويلة', 'The Quiet Journey'])
                assert.ok(measured.titles.some((title) => title.text.startsWith(kind)), `${where}: no "${kind}" title`);
            assert.ok(measured.titles.some((title) => !title.fits) && measured.titles.some((title) => title.fits), where);
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it("keeps a long Latin channel or group name's start in Live TV and on Home, cut at its end", async () => {
        const page = await openPage(browser, serve.origin, '/live');
        await page.waitForSelector('.groups-pane .cat .name');
        // The long group, whose channels are the long one and a short Latin one.
        await page.click(`.groups-pane .cat[data-key="${LONG_GROUP}"]`);
        await page.waitForFunction((name) => [...document.querySelectorAll('.channel .name')].some((n) => n.textContent === name), LONG_CHANNEL);
        for await (const { where, rtl } of cases(page)) {
            const groups = await measureLines(page, '.groups-pane .cat .name');
            const names = await measureLines(page, '.channel .name');
            const lines = await measureLines(page, '.channel .now');
            const [title] = await measureLines(page, '.details .title');
            assert.ok(title?.text === LONG_CHANNEL && title.cut, `${where}: the channel's title ${JSON.stringify(title)}`);
            const long = (list, text) => list.find((line) => line.text === text);
            assert.ok(long(groups, LONG_GROUP)?.cut, `${where}: the long group not cut ${JSON.stringify(groups)}`);
            assert.ok(long(names, LONG_CHANNEL)?.cut, `${where}: the long channel not cut ${JSON.stringify(names)}`);
            assert.ok(long(names, 'BBC One') && !long(names, 'BBC One').cut, `${where}: ${JSON.stringify(names)}`);
            assert.ok(lines.some((line) => line.text === LONG_GROUP && line.cut), `${where}: the group line ${JSON.stringify(lines)}`);
            for (const line of [...groups.filter((g) => g.text === LONG_GROUP || g.text === 'أخبار'), ...names, ...lines, title])
                assertLine(line, rtl, `${where} live`);
        }
        await page.goto(`${serve.origin}/`);
        await page.waitForFunction((name) => [...document.querySelectorAll('.card .name')].some((n) => n.textContent === name), LONG_CHANNEL);
        for await (const { where, rtl } of cases(page)) {
            const cards = [...(await measureLines(page, '.card .name')), ...(await measureLines(page, '.card .now'))];
            assert.ok(cards.some((line) => line.text === LONG_CHANNEL && line.cut), `${where}: ${JSON.stringify(cards)}`);
            assert.ok(cards.some((line) => line.text === LONG_GROUP && line.cut), `${where}: ${JSON.stringify(cards)}`);
            for (const line of cards) assertLine(line, rtl, `${where} home`);
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it('keeps the mini player clear of the sidebar after a resize in the full player, its time and the labels whole', async () => {
        const page = await openPage(browser, serve.origin, '/movies');
        await page.waitForFunction(() => window.__vexa_dev.app.ready);
        const [movie] = await serve.ok('vod_query', {
            query: { playlistId, genre: null, search: 'Clip Film', offset: 0, limit: 1 }
        });
        await page.evaluate((item) => window.__vexa_page.play({ vod: item }), movie);
        await until('the full player', () =>
            page.evaluate(() => window.__vexa_page.player.view === 'fullscreen' && !!document.querySelector('.player-overlay'))
        );
        await untilPlaying(page, 'the film');
        for await (const { width, height, where } of cases(page)) {
            // The full player at the other size, then the window resized to this case's size.
            const other = SIZES.find((size) => size.width !== width);
            await page.setViewportSize(other);
            await page.evaluate(() => (window.__vexa_page.player.view = 'fullscreen'));
            await page.waitForSelector('.player-overlay.view-fullscreen');
            await settled(page);
            await page.setViewportSize({ width, height });
            await settled(page);
            await page.keyboard.press('Escape');
            await page.waitForSelector('.player-overlay.view-mini .compact-row .time');
            await settled(page);
            const boxes = await page.evaluate(() => {
                const time = document.querySelector('.player-overlay .compact-row .time');
                return {
                    mini: document.querySelector('.player-overlay').getBoundingClientRect().toJSON(),
                    sidebar: document.querySelector('.sidebar').getBoundingClientRect().toJSON(),
                    time: { text: time.textContent, scrollWidth: time.scrollWidth, clientWidth: time.clientWidth }
                };
            });
            const what = `${where}: ${JSON.stringify(boxes)}`;
            assert.ok(boxes.sidebar.width > 0 && boxes.mini.width > 0, what);
            assert.ok(!intersect(boxes.mini, boxes.sidebar), `the mini player over the sidebar: ${what}`);
            assert.ok(boxes.mini.left >= 0 && boxes.mini.right <= width && boxes.mini.bottom <= height, what);
            assert.match(boxes.time.text, /^\d+(:\d\d){1,2} \/ \d+(:\d\d){1,2}$/, what);
            assert.ok(boxes.time.scrollWidth <= boxes.time.clientWidth, `the time cut: ${what}`);
            // The sidebar the full player hid, back at the new size, fits its labels to it.
            await assertLabelsWhole(page, `${where} after the full player`);
        }
        await page.evaluate(() => window.__vexa_page.player.stop());
        await until('the player closed', () => page.evaluate(() => window.__vexa_page.player.view === 'hidden'));
        assert.deepEqual(page.errors, []);
        await page.close();
    });

    it("keeps the library's and the services' texts in their own direction, and a count with its word", async () => {
        const query = { playlistId: DEMO, genre: null, favoritesOnly: false, watchedOnly: false, sort: 'default', offset: 0, limit: 1, hiddenGenres: [] };
        const [series] = await serve.ok('series_query', { query: { ...query, search: 'Signal Lost' } });
        const [movie] = await serve.ok('vod_query', { query: { ...query, search: 'Skyline Run' } });
        // Each screen: where to go, what shows once it is drawn, the elements that each hold one
        // piece of user data, and the lines the page composes of parts.
        const SCREENS = [
            {
                path: `/series/${series.id}`,
                ready: '.episode .plot',
                data: ['.info h1', '.info .plot', '.info .tagline', '.credits dd', '.cast .name', '.episode .title', '.episode .plot'],
                composed: ['.info .facts', '.episode .line']
            },
            {
                path: `/movies/${movie.id}`,
                ready: '.info .plot',
                data: ['.info h1', '.info .plot', '.info .tagline', '.credits dd', '.cast .name'],
                composed: []
            },
            {
                path: '/',
                ready: '.hero .overview',
                data: ['.hero .title', '.hero .overview', '.hero .facts > span:not(.dot)', '.poster .title', '.card .name', '.card .now'],
                composed: [],
                // The banner's texts stand on the side where the page's lines start, its dots on
                // the other.
                check: async (page, where) => {
                    const boxes = await page.$eval('.home .hero', (hero) => ({
                        hero: hero.getBoundingClientRect().toJSON(),
                        content: hero.querySelector('.content').getBoundingClientRect().toJSON(),
                        dots: hero.querySelector('.dots').getBoundingClientRect().toJSON()
                    }));
                    const what = `${where}: ${JSON.stringify(boxes)}`;
                    const { hero, content, dots } = boxes;
                    assert.ok(hero.right - content.right < content.left - hero.left, `the banner's texts on the left: ${what}`);
                    assert.ok(dots.left - hero.left < hero.right - dots.right, `the banner's dots on the right: ${what}`);
                }
            },
            {
                path: '/guide',
                open: (page) => page.click(`.guide .channel:has-text("${GUIDED}")`),
                ready: '.guide .details .desc',
                data: ['.details .title .marquee', '.details .desc', '.details .channel-name > span:last-child', '.block .btitle', '.channel .name'],
                composed: []
            },
            {
                path: '/live',
                open: async (page) => {
                    await page.click('.groups-pane .cat[data-key="أخبار"]');
                    await page.click(`.channel:has-text("${GUIDED}")`);
                },
                ready: '.programme .description',
                data: ['.details .title', '.programme .title', '.programme .description', '.channel .name', '.channel .now'],
                composed: []
            }
        ];
        // Home's banner and rows from the catalogue service.
        const app = (await serve.ok('settings_get', { key: 'app' })) ?? {};
        const homeRows = { hero: true, continueWatching: true, recentChannels: true, favoriteChannels: true, discover: true, categories: true };
        await serve.ok('settings_set', { key: 'app', value: { ...app, metaSource: 'tmdb', homeRows } });
        const page = await openPage(browser, serve.origin, '/');
        try {
            await page.waitForFunction(() => window.__vexa_dev.app.ready);
            for (const screen of SCREENS) {
                await page.goto(serve.origin + screen.path);
                await screen.open?.(page);
                await page.waitForSelector(screen.ready);
                for await (const { where } of cases(page, ['ar'])) {
                    const at = `${where} ${screen.path}`;
                    let checked = 0;
                    let stops = 0;
                    for (const selector of screen.data) {
                        for (const line of await measureCharacters(page, selector)) {
                            if (assertOwnDirection(line, `${at} ${selector}`)) checked++;
                            if (/\p{Script=Latin}\.$/u.test(line.text.trim())) stops++;
                        }
                    }
                    assert.ok(checked >= 2, `${at}: only ${checked} texts measured`);
                    // Latin descriptions, their full stops at their right ends.
                    assert.ok(stops > 0, `${at}: no text ending in a full stop`);
                    let counts = 0;
                    for (const selector of screen.composed)
                        for (const line of await measureCharacters(page, selector)) counts += assertCountsWhole(line, `${at} ${selector}`);
                    await screen.check?.(page, at);
                    if (screen.composed.length) assert.ok(counts > 0, `${at}: no count beside its word in ${JSON.stringify(await page.$$eval(screen.composed.join(), (els) => els.map((el) => el.textContent)))}`);
                }
            }
            assert.deepEqual(page.errors, []);
        } finally {
            await page.close();
        }
    });

    it("points the guide's arrows the way their times lie on its axis, and moves that way by key", async () => {
        const page = await openPage(browser, serve.origin, '/guide');
        try {
            await page.waitForSelector('.guide .block');
            const windowStart = () => page.$eval('.guide .grid', (grid) => Number(grid.dataset.windowStart));
            // The window glides to a new place: its ticks stand still once it is there.
            const ticksAt = () => page.$$eval('.guide .tick', (list) => list.map((tick) => tick.getBoundingClientRect().left).join());
            const gridStill = () =>
                until('the guide standing still', async () => {
                    const before = await ticksAt();
                    await settled(page);
                    return before === (await ticksAt());
                });
            for await (const { where } of cases(page)) {
                // The way later times lie: from one tick of the axis to the next.
                const ticks = await page.$$eval('.guide .tick', (list) => list.map((tick) => tick.getBoundingClientRect().left));
                assert.ok(ticks.length > 1, where);
                const later = Math.sign(ticks[1] - ticks[0]);
                const boxes = await page.$$eval('.guide .toolbar .earlier, .guide .toolbar .later', (buttons) =>
                    buttons.map((button) => ({ name: button.className, ...button.getBoundingClientRect().toJSON() }))
                );
                const what = `${where}: ${JSON.stringify(boxes)}`;
                assert.equal(await chevronPointing(page, '.guide .toolbar .later'), later, `"later" points away from later times: ${what}`);
                assert.equal(await chevronPointing(page, '.guide .toolbar .earlier'), -later, `"earlier" points toward later times: ${what}`);
                const [earlier, laterButton] = [boxes.find((b) => b.name.includes('earlier')), boxes.find((b) => b.name.includes('later'))];
                assert.equal(Math.sign(laterButton.left - earlier.left), later, `the buttons in the wrong order: ${what}`);

                // The arrow toward later times, pressed from a row's last block, moves the window
                // later once the focus passes its edge; the other one, from the first block, moves
                // it back; PageDown and PageUp too.
                const keys = { later: later > 0 ? 'ArrowRight' : 'ArrowLeft', earlier: later > 0 ? 'ArrowLeft' : 'ArrowRight' };
                for (const [way, key] of Object.entries(keys)) {
                    const from = await windowStart();
                    const moved = async () => (way === 'later' ? (await windowStart()) > from : (await windowStart()) < from);
                    await gridStill();
                    // The focus put on the block as a press of the pointer puts it, wherever the
                    // block's middle lies (past the grid's edge), with the pointer resting where
                    // nothing takes the focus; no click, which would play a block chosen before.
                    await page.hover('.guide .corner');
                    await page.$$eval(
                        '.guide .row[data-index="1"] .block',
                        (blocks, last) => (last ? blocks.at(-1) : blocks[0]).dispatchEvent(new MouseEvent('mousedown', { bubbles: true })),
                        way === 'later'
                    );
                    for (let i = 0; i < 12 && !(await moved()); i++) {
                        await page.keyboard.press(key);
                        await settled(page);
                    }
                    assert.ok(await moved(), `${where}: ${key} did not move the window ${way}`);
                }
                for (const [key, sign] of [['PageDown', 1], ['PageUp', -1]]) {
                    const from = await windowStart();
                    await page.keyboard.press(key);
                    await until(`${where}: ${key}`, async () => Math.sign((await windowStart()) - from) === sign);
                }
                if (await page.$('.guide .toolbar .now')) await page.click('.guide .toolbar .now');
                await settled(page);
            }
            assert.deepEqual(page.errors, []);
        } finally {
            await page.close();
        }
    });

    it("fits the category filter's hint in its box, or ends it in an ellipsis, in every language", async () => {
        const page = await openPage(browser, serve.origin, '/live');
        try {
            await page.waitForFunction(() => window.__vexa_dev.app.ready);
            for (const path of ['/live', '/guide']) {
                await page.goto(serve.origin + path);
                await page.waitForSelector('.catsearch input');
                for await (const { where } of cases(page, ALL_LANGUAGES)) {
                    const field = await page.$eval('.catsearch input', (input) => {
                        const style = getComputedStyle(input);
                        const context = document.createElement('canvas').getContext('2d');
                        context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
                        return {
                            hint: input.placeholder,
                            needed: context.measureText(input.placeholder).width,
                            room: input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
                            overflow: style.textOverflow,
                            placeholderOverflow: getComputedStyle(input, '::placeholder').textOverflow
                        };
                    });
                    const what = `${where} ${path}: ${JSON.stringify(field)}`;
                    assert.ok(field.hint && field.room > 0, what);
                    if (field.needed > field.room)
                        assert.ok(field.overflow === 'ellipsis' || field.placeholderOverflow === 'ellipsis', `the hint cut short: ${what}`);
                }
            }
            assert.deepEqual(page.errors, []);
        } finally {
            await page.close();
        }
    });
});
