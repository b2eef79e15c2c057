import { afterEach, describe, expect, it } from 'vitest';
import type { DownloadRow } from '$lib/commands/downloads';
import { setLanguage } from '$lib/i18n/i18n.svelte';
import { movieEntries, percentOf, rowSizeText, seriesGroups, sizeText, summaryOf } from './downloads-view';

// The words as read: the marks that keep each part in its own direction left out.
const plain = (text: string | null | undefined) => (text ?? '').replace(/[\u2066-\u2069]/g, '');

// Shaped as downloads_list answers: every key present, absent values null.
let nextId = 1;
const row = (extra: Partial<DownloadRow>): DownloadRow => ({
    id: nextId++,
    kind: 'MOVIE',
    refId: 1,
    episodeId: null,
    title: 'Heat',
    coverUrl: null,
    url: 'http://127.0.0.1:9/movie/1.mp4',
    filePath: '/home/me/Videos/Vexa Player/Movies/Heat.mp4',
    state: 'COMPLETED',
    totalBytes: 0,
    doneBytes: 0,
    error: null,
    createdAt: 1_700_000_000_000,
    meta: null,
    ...extra
});

// Units stand after a no-break space (French digit groups too): written here as spaces.
const spaced = (text: string) => text.replace(/[\u00a0\u202f]/g, ' ');

describe('sizeText', () => {
    afterEach(async () => {
        await setLanguage('en');
    });

    it('writes GB, MB and kB at their thresholds, and nothing for 0', () => {
        const cases: [number, string][] = [
            [0, ''],
            [1, '0 kB'],
            [499, '0 kB'],
            [500, '1 kB'],
            [999_999, '1,000 kB'],
            [1_000_000, '1.0 MB'],
            [12_345_678, '12.3 MB'],
            [999_999_999, '1,000.0 MB'],
            [1_000_000_000, '1.00 GB'],
            [4_567_000_000, '4.57 GB']
        ];
        for (const [bytes, text] of cases) expect(spaced(sizeText(bytes)), String(bytes)).toBe(text);
    });

    it("writes the number and its unit in the page's language", async () => {
        const cases: [string, string[]][] = [
            ['en', ['640 kB', '12.3 MB', '4.57 GB']],
            ['de', ['640 kB', '12,3 MB', '4,57 GB']],
            ['fr', ['640 ko', '12,3 Mo', '4,57 Go']]
        ];
        for (const [language, texts] of cases) {
            await setLanguage(language);
            expect([640_000, 12_345_678, 4_567_000_000].map((bytes) => spaced(sizeText(bytes))), language).toEqual(texts);
        }
        // The words of Arabic's units vary between versions of the locale data, their script
        // and the digits before them do not.
        await setLanguage('ar');
        const sizes = [640_000, 12_345_678, 4_567_000_000].map((bytes) => sizeText(bytes).replace(/[\u200e\u200f]/g, ''));
        expect(sizes.map((text) => text.split(/\s/)[0])).toEqual(['640', '12.3', '4.57']);
        for (const text of sizes) expect(text, text).toMatch(/^[\d.]+\s[\u0600-\u06ff][\u0600-\u06ff.]*$/);
    });
});

describe('percentOf', () => {
    it('rounds, caps at 100 and is 0 while the size is unknown', () => {
        const cases: [number, number, number][] = [
            [0, 0, 0],
            [500, 0, 0],
            [1, 3, 33],
            [2, 3, 67],
            [150, 100, 100]
        ];
        for (const [doneBytes, totalBytes, percent] of cases)
            expect(percentOf({ doneBytes, totalBytes }), `${doneBytes}/${totalBytes}`).toBe(percent);
    });
});

describe('summaryOf', () => {
    it('counts the states, sums the sizes and weighs the percentage by size', () => {
        const rows = [
            row({ state: 'COMPLETED', totalBytes: 1000, doneBytes: 1000 }),
            row({ state: 'DOWNLOADING', totalBytes: 3000, doneBytes: 1000 }),
            row({ state: 'QUEUED' }),
            row({ state: 'PAUSED', totalBytes: 1000, doneBytes: 500 }),
            row({ state: 'FAILED', doneBytes: 200 })
        ];
        expect(summaryOf(rows)).toEqual({
            done: 1,
            active: 2,
            stopped: 2,
            failed: 1,
            bytes: 1000 + 1000 + 0 + 500 + 200,
            // (1000 + 1000 + 500 + min(200, 200)) of 5000
            percent: 54
        });
    });

    it('is 100 % when every row finished without a known size, else 0', () => {
        expect(summaryOf([row({ state: 'COMPLETED' })]).percent).toBe(100);
        expect(summaryOf([row({ state: 'COMPLETED' }), row({ state: 'QUEUED' })]).percent).toBe(0);
        expect(summaryOf([]).percent).toBe(0);
    });

    it('counts a finished row of unknown total by what was written', () => {
        expect(summaryOf([row({ state: 'COMPLETED', doneBytes: 700 })]).bytes).toBe(700);
    });
});

describe('rowSizeText', () => {
    it('shows the whole size once finished, else how far it got', () => {
        expect(spaced(rowSizeText(row({ state: 'COMPLETED', totalBytes: 2_000_000, doneBytes: 2_000_000 })))).toBe('2.0 MB');
        expect(spaced(rowSizeText(row({ state: 'DOWNLOADING', totalBytes: 2_000_000, doneBytes: 500_000 })))).toBe(
            '500 kB / 2.0 MB'
        );
        expect(spaced(rowSizeText(row({ state: 'DOWNLOADING', doneBytes: 500_000 })))).toBe('500 kB');
        expect(rowSizeText(row({ state: 'QUEUED' }))).toBe('');
    });
});

describe('seriesGroups', () => {
    const episode = (extra: Partial<DownloadRow>) => row({ kind: 'EPISODE', refId: 7, ...extra });

    it('groups a series by its id, seasons and episodes ascending, code-only rows under season 0', () => {
        const groups = seriesGroups([
            episode({
                episodeId: 'e12',
                title: 'Dark S02E01',
                meta: { seriesId: 7, seriesName: 'Dark', season: 2, episode: 1, stillFile: '/m/Series/Dark/Season 02/S02E01-thumb.jpg' }
            }),
            episode({
                episodeId: 'e2',
                title: 'Dark S01E02 - Lies',
                meta: { seriesId: 7, seriesName: 'Dark', season: 1, episode: 2, episodeTitle: 'Lies', still: 'https://img.example/s.jpg' }
            }),
            episode({ episodeId: 'e1', title: 'Dark S01E01', meta: { seriesId: 7, seriesName: 'Dark', season: '1', episode: '1' } }),
            episode({ episodeId: 'x', title: 'Dark extra', meta: { seriesId: 7, seriesName: 'Dark' } }),
            row({ kind: 'MOVIE', title: 'Heat' })
        ]);
        expect(groups).toHaveLength(1);
        const [dark] = groups;
        expect(dark.key).toBe('7');
        expect(dark.name).toBe('Dark');
        expect(dark.rows).toHaveLength(4);
        expect(dark.seasons.map((block) => block.season)).toEqual([0, 1, 2]);
        expect(dark.seasons[1].episodes.map((entry) => entry.label)).toEqual(['E01', 'E02 · \u2068Lies\u2069']);
        expect(plain(dark.seasons[1].episodes[1].playTitle)).toBe('Dark · S1E2 · Lies');
        expect(dark.seasons[1].episodes[1].picture).toEqual({ local: null, remote: 'https://img.example/s.jpg' });
        expect(dark.seasons[2].episodes[0].picture.local).toBe('/m/Series/Dark/Season 02/S02E01-thumb.jpg');
        expect(dark.seasons[0].episodes[0].label).toBe('E00');
    });

    it('reads name, season and episode from the title without metadata, and sorts series by name', () => {
        const groups = seriesGroups([
            episode({ refId: 9, title: 'Harbour Lights s01 e02', meta: null }),
            episode({ refId: 3, title: 'Alpha Station S3E10 - Finale', meta: 'not an object' as never }),
            episode({ refId: null, title: 'Zulu S01E01', meta: null }),
            episode({ refId: 9, title: 'Harbour Lights S02E01', meta: null })
        ]);
        expect(groups.map((group) => [group.key, group.name])).toEqual([
            ['3', 'Alpha Station'],
            ['9', 'Harbour Lights'],
            ['Zulu', 'Zulu']
        ]);
        expect(groups[1].seasons.map((block) => [block.season, block.episodes.map((entry) => entry.episode)])).toEqual([
            [1, [2]],
            [2, [1]]
        ]);
        expect(plain(groups[0].seasons[0].episodes[0].playTitle)).toBe('Alpha Station · S3E10');
    });

    it('takes the group poster from the saved file, else the poster address, else the cover', () => {
        const [saved] = seriesGroups([
            episode({ coverUrl: 'https://c.example/c.jpg', meta: { seriesName: 'A', posterFile: '/m/Series/A/poster.jpg' } })
        ]);
        expect(saved.poster).toEqual({ local: '/m/Series/A/poster.jpg', remote: 'https://c.example/c.jpg' });
        const [cover] = seriesGroups([episode({ coverUrl: 'https://c.example/c.jpg', meta: { seriesName: 'B' } })]);
        expect(cover.poster).toEqual({ local: null, remote: 'https://c.example/c.jpg' });
    });
});

describe('movieEntries', () => {
    it('writes the running time kept with a film in the language shown now, whatever form it was kept in', async () => {
        // Minutes as kept now; a panel's clock and texts of one language as kept before.
        const kept = [136, '02:16:00', '2 hr 16 min', 'about two hours'];
        const lines = () =>
            movieEntries(kept.map((runtime) => row({ title: 'Film', meta: { runtime } }))).map((entry) =>
                entry.line.join(' · ').replace(/\s/g, ' ')
            );
        expect(lines()).toEqual(['2 hr 16 min', '2 hr 16 min', '2 hr 16 min', 'about two hours']);
        try {
            await setLanguage('fr');
            expect(lines()).toEqual(['2 h 16 min', '2 h 16 min', '2 h 16 min', 'about two hours']);
        } finally {
            await setLanguage('en');
        }
    });

    it('adds the year to the label once, and lines up genre and running time', () => {
        const entries = movieEntries([
            row({ title: 'heat.1995', meta: { title: 'Heat', year: 1995, genre: 'Crime, Drama', runtime: 170 } }),
            row({ title: 'Heat', meta: { title: 'Heat (1995)', year: '1995' } }),
            row({ title: 'Plain', meta: null, coverUrl: 'https://c.example/p.jpg' }),
            row({ kind: 'EPISODE', title: 'Dark S01E01' })
        ]);
        expect(entries.map((entry) => entry.label)).toEqual(['Heat (1995)', 'Heat (1995)', 'Plain']);
        expect(entries[0].line.map((part) => part.replace(/\s/g, ' '))).toEqual(['Crime, Drama', '2 hr 50 min']);
        expect(entries[0].playTitle).toBe('Heat');
        expect(entries[2].picture).toEqual({ local: null, remote: 'https://c.example/p.jpg' });
    });
});
