import { describe, expect, it } from 'vitest';
import type { EpgSource } from '$lib/commands/library';
import { translate } from '$lib/i18n/i18n.svelte';
import { hasSourceAddress, isSourceAddress, maskAddress, sourceLabel, sourceStatus } from './sources';

// The words as read: the marks that keep each part in its own direction left out.
const plain = (text: string | null | undefined) => (text ?? '').replace(/[\u2066-\u2069]/g, '');

const NOW = Date.UTC(2026, 11, 16, 12);
const MIN = 60_000;

function source(id: string, url: string, extra: Partial<EpgSource> = {}): EpgSource {
    return { id, playlistId: 1, name: id, url, selected: false, lastSynced: null, lastError: null, channels: null, ...extra };
}

describe('guide source addresses', () => {
    it.each([
        ['http://example.com/guide.xml', true],
        ['  HTTPS://example.com/guide.xml.gz  ', true],
        ['file:///home/me/guide.xml', true],
        ['/home/me/guide.xml', true],
        ['C:\\Users\\me\\guide.xml', true],
        ['d:/guides/guide.xml', true],
        ['example.com/guide.xml', false],
        ['ftp://example.com/guide.xml', false],
        ['file://guide.xml', false],
        ['http:/example.com', false],
        ['guide.xml', false],
        ['', false]
    ])('%s is an address that can be added: %s', (text, accepted) => {
        expect(isSourceAddress(text)).toBe(accepted);
    });

    it('counts an address that differs only by surrounding spaces as already there', () => {
        const sources = [source('auto_1', 'http://a.example/epg.xml'), source('user_1', ' http://b.example/x.xml ')];
        expect(hasSourceAddress(sources, '  http://a.example/epg.xml\t')).toBe(true);
        expect(hasSourceAddress(sources, 'http://b.example/x.xml')).toBe(true);
        expect(hasSourceAddress(sources, 'http://a.example/epg.xml?x=1')).toBe(false);
    });

    it.each([
        [
            'http://p.example/xmltv.php?username=alice&password=s3cret&type=m3u',
            'http://p.example/xmltv.php?username=••••&password=••••&type=m3u'
        ],
        ['http://p.example/e.xml?PASS=x&Pwd=y&user=z&name=keep', 'http://p.example/e.xml?PASS=••••&Pwd=••••&user=••••&name=keep'],
        ['http://alice:s3cret@p.example:8080/e.xml', 'http://alice:••••@p.example:8080/e.xml'],
        ['http://al:ice:p@ss@p.example/e.xml?pass=1#top', 'http://al:••••@p.example/e.xml?pass=••••#top'],
        ['http://alice@p.example/e.xml', 'http://alice@p.example/e.xml'],
        ['http://p.example/a@b:c/e.xml', 'http://p.example/a@b:c/e.xml'],
        ['/home/me/guide.xml', '/home/me/guide.xml']
    ])('masks %s', (url, shown) => {
        expect(maskAddress(url)).toBe(shown);
    });

    it('names sources by kind, else by host, else by name', () => {
        expect(sourceLabel(source('auto_3', 'http://x.example/a'), translate)).toBe("Your provider's guide");
        expect(sourceLabel(source('custom_3', 'http://x.example/a'), translate)).toBe('Guide address of the playlist');
        expect(sourceLabel(source('user_9', ' https://epg.example:8443/a.xml '), translate)).toBe('epg.example:8443');
        expect(sourceLabel(source('user_9', '/srv/guide.xml', { name: 'Mine' }), translate)).toBe('Mine');
        expect(sourceLabel(source('user_9', 'file:///srv/guide.xml', { name: 'Mine' }), translate)).toBe('Mine');
    });
});

describe('guide source status', () => {
    const status = (s: EpgSource, all: EpgSource[], fill: boolean) => sourceStatus(s, all, fill, NOW, translate);

    it('tells the default source what it gave and when', () => {
        const cases: [Partial<EpgSource>, string][] = [
            [{ lastSynced: null }, 'Not loaded yet'],
            [{ lastSynced: NOW - 30_000, channels: 120 }, 'Programmes for 120 channels · updated just now'],
            [{ lastSynced: NOW - 59.4 * MIN, channels: 0 }, 'Programmes for 0 channels · updated 59 min ago'],
            [{ lastSynced: NOW - 47 * 60 * MIN, channels: null }, 'updated 47 h ago'],
            [{ lastSynced: NOW - 60 * 60 * MIN }, 'updated 3 days ago']
        ];
        for (const [fields, text] of cases) {
            const s = source('user_1', 'http://a.example', { selected: true, ...fields });
            expect(plain(status(s, [s], false)), text).toBe(text);
        }
    });

    it('marks the others as backups without fill gaps, and says what they filled with it', () => {
        const main = source('auto_1', 'http://a.example/e.xml', { selected: true, lastSynced: NOW, channels: 10 });
        const never = source('user_1', 'http://b.example/e.xml');
        const filled = source('user_2', 'http://c.example/e.xml', { lastSynced: NOW - 5 * MIN, channels: 4 });
        const empty = source('user_3', 'http://d.example/e.xml', { lastSynced: NOW - 5 * MIN, channels: 0 });
        const all = [never, main, filled, empty];
        expect(all.map((s) => status(s, all, false)).filter((_, i) => i !== 1)).toEqual([
            'Backup: used only if the default gives no programmes',
            'Backup: used only if the default gives no programmes',
            'Backup: used only if the default gives no programmes'
        ]);
        expect([never, filled, empty].map((s) => plain(status(s, all, true)))).toEqual([
            'Not loaded yet',
            'Filled 4 channels · updated 5 min ago',
            'Nothing left to fill · updated 5 min ago'
        ]);
    });

    it('names the earlier source with the same address, the default counting first', () => {
        const first = source('user_1', 'http://same.example/e.xml', { lastSynced: NOW, channels: 3 });
        const main = source('auto_1', ' http://same.example/e.xml ', { selected: true, lastSynced: NOW, channels: 9 });
        const later = source('user_2', 'http://same.example/e.xml', { lastSynced: NOW, channels: 3 });
        const all = [first, main, later];
        expect(status(first, all, true)).toBe("Same address as Your provider's guide: not downloaded twice");
        expect(status(later, all, true)).toBe("Same address as Your provider's guide: not downloaded twice");
        const two = [first, later];
        expect(plain(status(first, two, true))).toBe('Filled 3 channels · updated just now');
        expect(status(later, two, true)).toBe('Same address as same.example: not downloaded twice');
    });
});
