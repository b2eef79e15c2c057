// The device account's commands on the served core against vexa_fake_device: the update offer
// for this platform, and the PIN of a playlist that the web panel holds.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startFakeDevice } from './fake-device.mjs';
import { startServe } from './harness.mjs';

let device;
let serve;

before(async () => {
    device = await startFakeDevice();
    serve = await startServe({ caFile: device.caFile });
});

after(async () => {
    await serve?.stop();
    await device?.stop();
});

describe('account', () => {
    it('asks nothing while no service is set up, then reads the offer', async () => {
        const unset = await serve.call('update_check');
        assert.notEqual(unset.status, 200);
        assert.deepEqual(unset.answer, {
            message: 'No device service is set up.',
            code: null,
            transient: true
        });

        await device.applyTo(serve);
        const none = await serve.call('update_check');
        assert.equal(none.status, 200);
        assert.equal(none.answer.available, false);

        const url = 'https://dl.example/v99.tar';
        const release = { url, sha256: 'a'.repeat(64), notes: 'New', version: '99.0', minVersion: '99.0' };
        await device.setUpdateOffer('linux', { desktop: release });
        const offer = await serve.call('update_check');
        assert.equal(offer.status, 200);
        const { current, ...rest } = offer.answer;
        assert.match(current, /^\d+\.\d+\.\d+/);
        const expected = { available: true, version: '99.0', notes: 'New', critical: true };
        assert.deepEqual(rest, { ...expected, canInstall: false, url });
    });

    it('locks a panel playlist with a PIN that the panel checks', async () => {
        await device.applyTo(serve);
        const { answer: identity } = await serve.call('account_identity');
        // The first request registers the device with its key; then the panel gets a playlist,
        // which the next refresh brings in.
        assert.equal((await serve.call('account_refresh')).status, 200);
        const address = 'http://127.0.0.1:9/p.m3u';
        await device.addPanelPlaylist(identity.mac, { name: 'Panel', type: 'M3U', m3u_url: address });
        const refreshed = await serve.call('account_refresh');
        assert.equal(refreshed.status, 200, JSON.stringify(refreshed.answer));
        const { answer: playlists } = await serve.call('playlists_list');
        const panel = playlists.find((p) => p.name === 'Panel');
        assert.ok(panel?.remoteId, JSON.stringify(playlists));

        assert.equal((await serve.call('playlist_pin_set', { id: panel.id, pin: '2468' })).status, 200);
        assert.equal((await serve.call('playlist_pin_verify', { id: panel.id, pin: '2468' })).answer, true);
        assert.equal((await serve.call('playlist_pin_verify', { id: panel.id, pin: '1111' })).answer, false);
    });
});
