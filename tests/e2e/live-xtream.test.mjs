// The Live TV screen on an Xtream-codes account in headless Chromium against the real core:
// the fake panel (vexa_fake_xtream) answers one provider's recorded lists, whose adult
// categories the screen hides by default.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { openPage, startBrowser, startServe, until } from './harness.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));

let panel;
let serve;
let browser;
let playlistId;

// Starts the fake panel and answers its login once it listens.
function startPanel() {
    const child = spawn(join(root, 'build', 'vexa_fake_xtream'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
    return new Promise((resolve, reject) => {
        let out = '';
        child.once('exit', (code) => reject(new Error(`vexa_fake_xtream exited with ${code}: ${out}`)));
        child.stdout.on('data', (chunk) => {
            out += chunk;
            if (out.includes('\n')) resolve({ child, ...JSON.parse(out) });
        });
    });
}

before(async () => {
    panel = await startPanel();
    serve = await startServe();
    browser = await startBrowser();
    // The picture cache is answered here: nothing the lists name is fetched.
    await browser.context.route('**/devodor/**', (route) => route.fulfill({ status: 404, body: '' }));
    const added = await serve.call('playlist_add', {
        playlist: {
            name: 'Panel',
            type: 'XTREAM',
            url: null,
            xtreamServer: panel.origin,
            xtreamUsername: panel.username,
            xtreamPassword: panel.password,
            epgUrl: null,
            remoteId: null
        }
    });
    assert.equal(added.status, 200, JSON.stringify(added.answer));
    playlistId = added.answer;
    assert.equal((await serve.call('sync_start', { playlistId })).answer, true);
    await until('the panel load', async () => (await serve.call('sync_state')).answer.status === 'done', 170_000);
});

after(async () => {
    await browser?.stop();
    await serve?.stop();
    if (panel) {
        const exited = new Promise((resolve) => panel.child.once('exit', resolve));
        panel.child.kill('SIGTERM');
        await exited;
    }
});

describe('live tv on an xtream account', () => {
    it('counts in All the channels its list shows, without those of hidden adult categories', async () => {
        const page = await openPage(browser, serve.origin, '/live');
        await page.waitForSelector('.channels .vrow[data-focusable]');
        const number = (text) => Number(text.replace(/,/g, ''));
        const all = number(await page.$eval('.groups-pane .cat[data-key=""] .count', (e) => e.textContent));
        await until('the list total', async () => number(await page.$eval('.channels .count', (e) => e.textContent)) > 0);
        const listed = number(await page.$eval('.channels .count', (e) => e.textContent));
        const groups = (await serve.call('channel_groups', { playlistId })).answer;
        const everything = groups.reduce((sum, group) => sum + group.count, 0);
        // The provider's list has adult categories; they stay out of both figures.
        assert.ok(everything > listed, `${everything} in every category, ${listed} listed`);
        assert.equal(all, listed);
        const shown = await page.$$eval('.groups-pane .cat', (cats) =>
            cats.map((cat) => Number(cat.querySelector('.count')?.textContent.replace(/,/g, '') ?? 0))
        );
        assert.equal(all, shown.slice(3).reduce((sum, count) => sum + count, 0));
        await page.close();
    });
});
