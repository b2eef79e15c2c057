// Starts build/vexa_fake_device, the loopback device service, and points a served core at it:
//
//     const device = await startFakeDevice();
//     const serve = await startServe({ caFile: device.caFile });
//     await device.applyTo(serve);
//     ...
//     await serve.stop();
//     await device.stop();
//
// The core must be started with the fake's CA file, or it refuses the fake's certificate.
// setUpdateOffer, setCategories, addPanelPlaylist, setRecordSync and holdRecord set the service up
// as a test needs.
import { readFileSync } from 'node:fs';
import { request } from 'node:https';

import { startFakeProgram } from './fake-program.mjs';

export async function startFakeDevice() {
    const fake = await startFakeProgram('vexa_fake_device', 'VEXA_FAKE_DEVICE');
    const ready = fake.ready;
    const ca = readFileSync(ready.caFile);
    const control = (method, path, body) =>
        new Promise((resolve, reject) => {
            const options = { method, ca, headers: { 'content-type': 'application/json' } };
            const req = request(new URL(path, ready.origin), options, (res) => {
                let text = '';
                res.on('data', (chunk) => (text += chunk));
                res.on('end', () => {
                    if (res.statusCode < 300) resolve(text ? JSON.parse(text) : null);
                    else reject(new Error(`${method} ${path}: ${res.statusCode} ${text}`));
                });
            });
            req.once('error', reject);
            req.end(JSON.stringify(body));
        });
    return {
        origin: ready.origin,
        settings: ready.settings,
        caFile: ready.caFile,
        applyTo: fake.applyTo,
        // The answer to GET /api/update for a platform ("linux"), e.g. {desktop: {...}}.
        setUpdateOffer(platform, answer) {
            return control('PUT', `/_fake/update/${encodeURIComponent(platform)}`, answer);
        },
        // A panel playlist's category layout, {categories: [...], customized}.
        setCategories(playlistId, payload) {
            return control('PUT', `/_fake/categories/${encodeURIComponent(playlistId)}`, payload);
        },
        // Adds a playlist to the panel of a device that has made a request ({name, type, m3u_url,
        // ..., pin}); its panel id.
        async addPanelPlaylist(mac, playlist) {
            const path = `/_fake/device/${encodeURIComponent(mac)}/playlist`;
            const { id } = await control('POST', path, playlist);
            return id;
        },
        // The "sync" object of a device's record (null: as the group store has it).
        setRecordSync(mac, sync) {
            return control('PUT', `/_fake/device/${encodeURIComponent(mac)}/sync`, sync);
        },
        // Holds a device's record requests until released, so a test acts before a core's own
        // refresh lands.
        holdRecord(mac, held) {
            return control('PUT', `/_fake/device/${encodeURIComponent(mac)}/hold`, { held });
        },
        // A pairing code that leads to the group id given, whether or not that group exists.
        setPairingCode(code, groupId) {
            return control('PUT', `/_fake/sync/code/${encodeURIComponent(code)}`, { group_id: groupId });
        },
        // Calls the service as another device would (its MAC and key in the query).
        asDevice(mac, key, method, path) {
            const query = `mac=${encodeURIComponent(mac)}&key=${encodeURIComponent(key)}`;
            return control(method, `${path}?${query}`);
        },
        stop: fake.stop
    };
}
