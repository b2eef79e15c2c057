// Small guides and playlists for the page tests of the guide, written at run time and loaded
// through the real commands.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { testdata, until } from './harness.mjs';

const HOUR = 3_600_000;

const stamp = (ms) => new Date(ms).toISOString().replace(/[-:T]/g, '').slice(0, 14) + ' +0000';

// An XMLTV document: for each channel id, its programmes as [start ms, end ms, title] and,
// when given, a description after the title.
export function xmltv(channels) {
    const parts = ['<?xml version="1.0" encoding="UTF-8"?>', '<tv>'];
    for (const { id } of channels) parts.push(`<channel id="${id}"><display-name>${id}</display-name></channel>`);
    for (const { id, programmes } of channels)
        for (const [start, end, title, description] of programmes)
            parts.push(
                `<programme start="${stamp(start)}" stop="${stamp(end)}" channel="${id}"><title>${title}</title>` +
                    (description ? `<desc>${description}</desc>` : '') +
                    '</programme>'
            );
    parts.push('</tv>', '');
    return parts.join('\n');
}

// Writes the M3U lines to a file in `folder`, adds it as a playlist, loads it and answers its id.
export async function loadPlaylist(serve, folder, name, lines) {
    const file = join(folder, `${name}.m3u`);
    writeFileSync(file, lines.join('\n') + '\n');
    const path = (await serve.call('playlist_import_file', { path: file })).answer;
    const playlistId = (await serve.call('playlist_add', { playlist: { name, type: 'M3U', url: path } })).answer;
    await until(`${name} starts loading`, async () => (await serve.call('sync_start', { playlistId })).answer);
    await until(`${name} loads`, async () => {
        const state = (await serve.call('sync_state')).answer;
        return state.status === 'done' && state.playlistId === playlistId;
    }, 120_000);
    return playlistId;
}

// The guide's window starts on a half hour. A test that compares the window with the one at
// "now" first lets a half hour that ends within `marginMs` pass, so that now's window stays
// the same throughout it.
export async function clearOfSlotEdge(marginMs = 120_000) {
    const SLOT = 1_800_000;
    const left = SLOT - (Date.now() % SLOT);
    if (left < marginMs) await new Promise((resolve) => setTimeout(resolve, left + 1_000));
}

// A real French XMLTV guide of 273 channels, every time moved by whole hours so that the
// guide's day (its first programme starts at midnight UTC) begins twelve hours before now:
// whatever the time of day, the grid has programmes before and after now.
export function shiftedGuide() {
    const text = readFileSync(testdata('xmltv/iptv-org-epg-2021/programme-tv.net-2021-03-12.xml'), 'utf8');
    const first = Date.UTC(2021, 2, 12);
    const shift = Math.floor((Date.now() - 12 * HOUR) / HOUR) * HOUR - first;
    // The digits move as they stand; each keeps its own zone offset after them.
    return text.replace(/(start|stop)="(\d{4})(\d\d)(\d\d)(\d\d)(\d\d)(\d\d)/g, (_all, key, y, m, d, hh, mi, ss) => {
        const moved = new Date(Date.UTC(Number(y), Number(m) - 1, Number(d), Number(hh), Number(mi), Number(ss)) + shift);
        return `${key}="${moved.toISOString().replace(/[-:T]/g, '').slice(0, 14)}`;
    });
}
