// Device sync between two cores: two `vexa-dev serve` processes on their own data folders,
// one fake device service, and an M3U served on the loopback. Everything goes through the
// commands the page calls; no browser is needed.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { SAMPLE_M3U, startServe, until, watchEvents } from './harness.mjs';
import { startFakeDevice } from './fake-device.mjs';

let device;
let playlists;
let a;
let b;
let m3uUrl;
let applied = [];
let stopEvents;

async function call(serve, name, args = {}) {
    const { status, answer } = await serve.call(name, args);
    if (status !== 200) throw new Error(`${name}: ${JSON.stringify(answer)}`);
    return answer;
}

async function load(serve, playlistId) {
    await until('the load starts', async () => (await serve.call('sync_start', { playlistId })).answer === true);
    await until(
        'the load ends',
        async () => {
            const state = await call(serve, 'sync_state');
            return state.status === 'done' && state.playlistId === playlistId;
        },
        120_000
    );
}

// Asks the core to pull until `check` holds; a pull answers at once and runs on the engine.
async function pulledUntil(serve, what, check) {
    return until(
        what,
        async () => {
            const value = await check();
            if (!value) await call(serve, 'sync_devices_pull');
            return value;
        },
        60_000
    );
}

const channel = async (serve, playlistId, name) =>
    (await call(serve, 'channels_query', { query: { playlistId, search: name, limit: 5, includeHidden: true } }))[0];
const favourites = async (serve, playlistId) =>
    (await call(serve, 'channels_query', { query: { playlistId, favoritesOnly: true, includeHidden: true, limit: 50 } }))
        .map((c) => c.name)
        .sort();
const film = async (serve, playlistId, name) =>
    (await call(serve, 'vod_query', { query: { playlistId, search: name, limit: 5 } }))[0];

before(async () => {
    device = await startFakeDevice();
    playlists = createServer((request, response) => {
        response.writeHead(200, { 'Content-Type': 'audio/x-mpegurl' });
        response.end(SAMPLE_M3U);
    });
    await new Promise((resolve) => playlists.listen(0, '127.0.0.1', resolve));
    m3uUrl = `http://127.0.0.1:${playlists.address().port}/shared.m3u`;
    a = await startServe({ caFile: device.caFile });
    // Both cores run on this one machine, so both would derive the same device from its
    // machine id: B is given an identity of its own and started again on the same folder.
    const first = await startServe({ caFile: device.caFile });
    const identity = await call(first, 'settings_set', { key: 'device_uuid', value: '7c1e0b7e-2f1a-4c55-9d0e-b2a6f0c1d2e3' });
    assert.equal(identity, null);
    await first.stop({ keepData: true });
    b = await startServe({ caFile: device.caFile, dataRoot: first.dataRoot });
    assert.notEqual((await call(a, 'account_identity')).mac, (await call(b, 'account_identity')).mac);
    await device.applyTo(a);
    await device.applyTo(b);
    stopEvents = await watchEvents(b, 'sync-devices://applied', applied);
});

after(async () => {
    stopEvents?.();
    await a?.stop();
    await b?.stop();
    await device?.stop();
    await new Promise((resolve) => playlists?.close(resolve));
});

test('two devices pair, share their changes both ways and part', async () => {
    // Device A: the group's playlist, registered on the panel and loaded, with a favourite
    // made before any group exists (the new group is seeded with it).
    const aList = await call(a, 'playlist_add_remote', {
        playlist: { name: 'Shared', type: 'M3U', url: m3uUrl },
        pin: null
    });
    await load(a, aList);
    await call(a, 'channel_set_favorite', { id: (await channel(a, aList, 'Alpha')).id, favorite: true });

    // Device B has a playlist of its own, which joining replaces.
    const own = await call(b, 'playlist_add', {
        playlist: { name: 'Own', type: 'M3U', url: `http://127.0.0.1:${playlists.address().port}/own.m3u` }
    });
    assert.ok(own > 0);

    const { code } = await call(a, 'sync_devices_code');
    assert.equal(code.length, 6);
    assert.equal((await call(a, 'sync_devices_state')).role, 'PARENT');
    await until('A seeds the group and pushes', async () => {
        const state = await call(a, 'sync_devices_state');
        return state.pending === 0 && state.lastPushAt !== null;
    });

    const joined = await call(b, 'sync_devices_join', { code: ` ${code} ` });
    assert.ok(joined.group_id);
    const stateB = await call(b, 'sync_devices_state');
    assert.deepEqual([stateB.inGroup, stateB.role, stateB.groupId], [true, 'CHILD', joined.group_id]);
    const listsB = await call(b, 'playlists_list');
    const names = listsB.map((p) => p.name).sort();
    assert.ok(!names.includes('Own'), `B's own playlist is gone: ${names}`);
    const bList = listsB.find((p) => p.name === 'Shared')?.id;
    assert.ok(bList, `the group's playlist arrived through the device record: ${names}`);

    // The join's pull passed the favourite by (no rows yet); loading the playlist pulls the
    // group again from the start, so it lands on the new rows.
    await until('the join\'s pull', async () => (await call(b, 'sync_devices_state')).cursor > 0);
    assert.deepEqual(await favourites(b, bList), []);
    await load(b, bList);
    await until('the favourite reaches B', async () => (await favourites(b, bList)).join() === 'Alpha News');
    assert.ok(applied.some((count) => typeof count === 'number' && count > 0), `applied: ${applied}`);

    // Changes on A after the pairing.
    const beta = await channel(a, aList, 'Beta');
    const gamma = await channel(a, aList, 'Gamma');
    const filmA = await film(a, aList, 'First Film');
    await call(a, 'channel_set_favorite', { id: beta.id, favorite: true });
    await call(a, 'prefs_set', { playlistId: aList, key: 'hidden_channels', value: [gamma.streamUrl] });
    await call(a, 'prefs_set', { playlistId: aList, key: 'hidden_live_categories', value: ['Kids'] });
    await call(a, 'prefs_set', { playlistId: aList, key: 'live_category_order', value: ['Sport', 'News'] });
    await call(a, 'watch_record', {
        update: { type: 'VOD', vodId: filmA.id, progressMs: 120_000, durationMs: 5_400_000 },
        forceSync: true
    });
    const appA = { ...(await call(a, 'settings_get', { key: 'app' })), language: 'de', timeFormat: '12h',
        subStyle: { size: 125, color: '#ffcc00', background: 'box', backgroundOpacity: 60 } };
    await call(a, 'settings_set', { key: 'app', value: appA });

    await pulledUntil(b, 'favourites on B', async () => (await favourites(b, bList)).join() === 'Alpha News,Beta Sport');
    await pulledUntil(b, 'hidden channels on B', async () =>
        (await call(b, 'channels_hidden', { playlistId: bList })).map((c) => c.name).join() === 'Gamma Kids');
    const prefsB = await pulledUntil(b, 'prefs on B', async () => {
        const prefs = await call(b, 'prefs_get_all', { playlistId: bList });
        return prefs.live_category_order && prefs.hidden_live_categories ? prefs : null;
    });
    assert.deepEqual(prefsB.live_category_order, ['Sport', 'News']);
    assert.deepEqual(prefsB.hidden_live_categories, ['Kids']);
    const filmB = await film(b, bList, 'First Film');
    const entryB = await pulledUntil(b, 'progress on B', async () =>
        (await call(b, 'watch_recent', { kind: 'VOD', limit: 10 })).find((entry) => entry.vodId === filmB.id));
    assert.equal(entryB.progressMs, 120_000);
    const appB = await pulledUntil(b, 'settings on B', async () => {
        const app = await call(b, 'settings_get', { key: 'app' });
        return app?.language === 'de' ? app : null;
    });
    assert.equal(appB.timeFormat, '12h');
    assert.equal(appB.subStyle.size, 125);
    assert.equal(appB.subStyle.color, '#ffcc00');
    assert.equal(appB.subStyle.backgroundOpacity, 60);

    // Deletions: an un-marked favourite and a removed history entry.
    await call(a, 'channel_set_favorite', { id: (await channel(a, aList, 'Alpha')).id, favorite: false });
    const entryA = (await call(a, 'watch_recent', { kind: 'VOD', limit: 10 })).find((e) => e.vodId === filmA.id);
    await call(a, 'watch_delete', { id: entryA.id });
    await pulledUntil(b, 'the un-marked favourite on B', async () => (await favourites(b, bList)).join() === 'Beta Sport');
    await pulledUntil(b, 'the removed entry on B', async () =>
        !(await call(b, 'watch_recent', { kind: 'VOD', limit: 10 })).some((entry) => entry.vodId === filmB.id));

    // And back from B to A.
    await call(b, 'channel_set_favorite', { id: (await channel(b, bList, 'Gamma')).id, favorite: true });
    await pulledUntil(a, 'B\'s favourite on A', async () => (await favourites(a, aList)).join() === 'Beta Sport,Gamma Kids');

    const status = await call(a, 'sync_devices_status');
    assert.equal(status.members.length, 2);

    // B leaves: its membership and outbox go, its library stays.
    await call(b, 'sync_devices_unlink', {});
    const leftB = await call(b, 'sync_devices_state');
    assert.deepEqual([leftB.inGroup, leftB.pending], [false, 0]);
    assert.equal((await favourites(b, bList)).join(), 'Beta Sport,Gamma Kids');
    assert.equal((await call(a, 'sync_devices_status')).members.length, 1);
});
