// Device sync between two cores: two `vexa-dev serve` processes on their own data folders,
// one fake device service, and an M3U served on the loopback. Everything goes through the
// commands the page calls; no browser is needed.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { SAMPLE_M3U, loadAdded, startServe, until, watchEvents } from './harness.mjs';
import { startFakeDevice } from './fake-device.mjs';

let device;
let playlists;
let a;
let b;
let m3uUrl;
let applied = [];
let appliedA = [];
let stopEvents;
let stopEventsA;

const call = (serve, name, args) => serve.ok(name, args);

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

// One stream listed in two groups, as providers often do.
const SHARED_M3U = [
    SAMPLE_M3U.trimEnd(),
    '#EXTINF:-1 group-title="Children",Kids Zone',
    'http://127.0.0.1:9/live/kids.ts',
    '#EXTINF:-1 group-title="Family",Kids Zone Family',
    'http://127.0.0.1:9/live/kids.ts',
    ''
].join('\n');
const EPISODE = 'http://127.0.0.1:9/series/u/p/202.mp4';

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
        response.end(SHARED_M3U);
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
    stopEventsA = await watchEvents(a, 'sync-devices://applied', appliedA);
});

after(async () => {
    stopEvents?.();
    stopEventsA?.();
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
    await loadAdded(a, aList);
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
    await loadAdded(b, bList);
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

    // A series and an episode's progress: the playlist has another local id on B (B's own
    // playlist came first there), and M3U series ids carry it.
    assert.notEqual(bList, aList);
    const seriesA = (await call(a, 'series_query', { query: { playlistId: aList, search: 'Harbour', limit: 5 } }))[0];
    await call(a, 'series_set_favorite', { id: seriesA.id, favorite: true });
    await call(a, 'watch_record', {
        update: { type: 'SERIES', seriesId: seriesA.id, episodeId: EPISODE, progressMs: 90_000, durationMs: 1_800_000 },
        forceSync: true
    });
    const seriesB = (await call(b, 'series_query', { query: { playlistId: bList, search: 'Harbour', limit: 5 } }))[0];
    await pulledUntil(b, 'the series favourite on B', async () =>
        (await call(b, 'series_query', { query: { playlistId: bList, favoritesOnly: true, limit: 5 } })).some(
            (row) => row.id === seriesB.id
        ));
    const episodeB = await pulledUntil(b, 'the episode progress on B', async () =>
        (await call(b, 'watch_series_history', { seriesId: seriesB.id })).find((row) => row.episodeId === EPISODE));
    assert.equal(episodeB.progressMs, 90_000);

    // A favourite on a channel whose stream another row shares reaches both rows on B, no other.
    const kidsA = await channel(a, aList, 'Kids Zone');
    await call(a, 'channel_set_favorite', { id: kidsA.id, favorite: true });
    await pulledUntil(b, 'both rows of the shared stream on B', async () =>
        (await favourites(b, bList)).join() === 'Alpha News,Beta Sport,Kids Zone,Kids Zone Family');
    await call(a, 'channel_set_favorite', { id: kidsA.id, favorite: false });
    await pulledUntil(b, 'both rows un-marked on B', async () => (await favourites(b, bList)).join() === 'Alpha News,Beta Sport');

    // The language chosen on A after B's choice stays on A through a load of A's playlist.
    await call(b, 'settings_set', { key: 'app', value: { ...(await call(b, 'settings_get', { key: 'app' })), language: 'fr' } });
    await pulledUntil(a, 'B\'s language on A', async () => (await call(a, 'settings_get', { key: 'app' }))?.language === 'fr');
    await call(a, 'settings_set', { key: 'app', value: { ...(await call(a, 'settings_get', { key: 'app' })), language: 'it' } });
    await until('A\'s choice is pushed', async () => (await call(a, 'sync_devices_state')).pending === 0);
    // The replay after the load reads the whole group again: as many records as A's cursor.
    const { cursor: records } = await call(a, 'sync_devices_state');
    const seen = appliedA.length;
    await loadAdded(a, aList);
    await until('the group\'s records replayed on A after the load', async () =>
        appliedA.slice(seen).some((count) => count >= records));
    assert.equal((await call(a, 'settings_get', { key: 'app' })).language, 'it');
    await pulledUntil(b, 'A\'s language on B', async () => (await call(b, 'settings_get', { key: 'app' }))?.language === 'it');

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
