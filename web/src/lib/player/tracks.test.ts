import { afterAll, describe, expect, it } from 'vitest';
import { setLanguage } from '$lib/i18n/i18n.svelte';
import type { SubtitleHit } from '$lib/commands/subtitles';
import { hitDetails } from '$lib/subtitles/hits';
import { formatDelay, subDelayFlash } from './format';
import { channelBadge, findTrack, resolutionBadge, trackDetail, trackFlags, trackLabel, type Track } from './tracks';

// The words as read: the marks that keep each part in its own direction left out.
const plain = (text: string | null | undefined) => (text ?? '').replace(/[\u2066-\u2069]/g, '');

describe('track labels', () => {
    afterAll(async () => {
        await setLanguage('en');
    });

    it('labels, details and flags each kind of track', () => {
        const cases: { track: Track; label: string; detail: string; flags: string[] }[] = [
            {
                track: { id: 1, type: 'audio', lang: 'eng', codec: 'eac3', 'demux-channel-count': 6 },
                label: 'English',
                detail: '5.1 · Dolby Digital+',
                flags: []
            },
            {
                track: { id: 2, type: 'audio', lang: 'fre', title: 'Commentary', codec: 'aac', 'demux-channels': 'stereo' },
                label: 'French',
                detail: 'Commentary · Stereo · AAC',
                flags: []
            },
            {
                track: { id: 3, type: 'sub', title: 'English SDH', codec: 'subrip', forced: true },
                label: 'English SDH',
                detail: 'English SDH · SRT',
                flags: ['Forced', 'SDH']
            },
            {
                track: { id: 4, type: 'sub', lang: 'en', title: 'english', codec: 'eia_608' },
                label: 'English (CC)',
                detail: 'EIA_608',
                flags: []
            },
            { track: { id: 5, type: 'sub', codec: 'eia_708' }, label: 'Closed captions (CC)', detail: 'EIA_708', flags: [] },
            {
                track: { id: 6, type: 'sub', title: 'OpenSubtitles · en', external: true, codec: 'webvtt' },
                label: 'OpenSubtitles · en',
                detail: 'OpenSubtitles · en · WebVTT',
                flags: ['OpenSubtitles']
            },
            { track: { id: 7, type: 'sub', external: true, title: 'mine.srt' }, label: 'mine.srt', detail: 'mine.srt', flags: ['Added'] },
            { track: { id: 8, type: 'video', codec: 'hevc', 'demux-h': 2160 }, label: 'Track 8', detail: '2160p · HEVC', flags: [] },
            { track: { id: 9, type: 'sub', title: 'Success', 'hearing-impaired': false }, label: 'Success', detail: 'Success', flags: [] },
            // Files added from disk as libmpv lists them: a TTML file's cues reach libmpv as SubRip.
            {
                track: { id: 10, type: 'sub', title: 'Film.ttml', external: true, codec: 'subrip', 'external-filename': 'vexasub://4/ttml' },
                label: 'Film.ttml',
                detail: 'Film.ttml · TTML',
                flags: ['Added']
            },
            {
                track: { id: 11, type: 'sub', title: 'Film.srt', external: true, codec: 'subrip', 'external-filename': 'vexasub://5' },
                label: 'Film.srt',
                detail: 'Film.srt · SRT',
                flags: ['Added']
            }
        ];
        for (const c of cases) {
            expect(trackLabel(c.track), `label ${c.track.id}`).toBe(c.label);
            expect(plain(trackDetail(c.track)), `detail ${c.track.id}`).toBe(c.detail);
            expect(trackFlags(c.track), `flags ${c.track.id}`).toEqual(c.flags);
        }
    });

    it('speaks the page language: region names, flags, captions, track numbers and the seconds unit', async () => {
        const hit = { language: 'pt-BR', fps: null, rating: null, downloads: 0, uploader: null } as unknown as SubtitleHit;
        const spanish = { ...hit, language: 'es-419' };
        const texts = () => [
            hitDetails(hit, String)[0],
            hitDetails(spanish, String)[0],
            trackLabel({ id: 2, type: 'audio', lang: 'pt-BR' }),
            trackFlags({ id: 3, type: 'sub', forced: true, external: true, title: 'mine.srt' }).join(', '),
            trackLabel({ id: 5, type: 'sub', codec: 'eia_708' }),
            trackLabel({ id: 8, type: 'video' }),
            formatDelay(0.5),
            subDelayFlash(-1)
        ];
        await setLanguage('de');
        expect(texts()).toEqual([
            'Portugiesisch (Brasilien)',
            'Spanisch (Lateinamerika)',
            'Portugiesisch (Brasilien)',
            'Erzwungen, Hinzugefügt',
            'Untertitel für Hörgeschädigte (CC)',
            'Spur 8',
            '+0,5 s',
            'Untertitel-Versatz -1,0 s'
        ]);
        await setLanguage('ar');
        // The sign keeps before the number beside right-to-left words: a left-to-right mark leads it.
        expect(texts().slice(0, 1).concat(texts().slice(6, 7))).toEqual(['البرتغالية (البرازيل)', '\u200e+0.5 ث']);
    });

    it('names the mono and stereo layouts and counts the channels of an unusual one in the page language', async () => {
        const track = (count: number): Track => ({ id: 4, type: 'audio', codec: 'aac', 'demux-channel-count': count });
        const cases: [string, string[]][] = [
            ['en', ['Mono · AAC', 'Stereo · AAC', '3 ch · AAC', '4 ch · AAC']],
            ['ar', ['أحادي · AAC', 'ستيريو · AAC', '3 قنوات · AAC', '4 قنوات · AAC']],
            ['de', ['Mono · AAC', 'Stereo · AAC', '3 Kanäle · AAC', '4 Kanäle · AAC']],
            ['fr', ['Mono · AAC', 'Stéréo · AAC', '3 canaux · AAC', '4 canaux · AAC']]
        ];
        for (const [language, details] of cases) {
            await setLanguage(language);
            expect([1, 2, 3, 4].map((count) => plain(trackDetail(track(count)))), language).toEqual(details);
        }
    });

    it('badges the resolution and the audio channels at their limits', () => {
        expect([2160, 2000, 1440, 1080, 720, 699, 576, 0].map(resolutionBadge)).toEqual([
            '4K', '4K', '1440p', '1080p', '720p', 'SD', 'SD', null
        ]);
        expect([8, 6, 2, undefined].map(channelBadge)).toEqual(['7.1', '5.1', null, null]);
    });
});

describe('finding a remembered track', () => {
    const tracks: Track[] = [
        { id: 1, type: 'audio', lang: 'en' },
        { id: 2, type: 'audio', lang: 'fr' },
        { id: 3, type: 'audio', lang: 'fr', title: 'Director' },
        { id: 4, type: 'sub', lang: 'fr', external: true, title: 'OpenSubtitles · fr' },
        { id: 5, type: 'sub', lang: 'fr' }
    ];
    it('matches by external flag, title and language, then title, then an internal track of the language', () => {
        const cases: [string, { lang?: string; title?: string; external?: boolean }, number | null][] = [
            ['audio', { lang: 'fre', title: '' }, 2],
            ['audio', { lang: 'de', title: 'Director' }, 3],
            ['sub', { lang: 'fr', title: 'OpenSubtitles · fr', external: true }, 4],
            ['sub', { lang: 'fre', title: 'gone', external: true }, 5],
            ['audio', { lang: 'it', title: '' }, null]
        ];
        for (const [type, wanted, id] of cases)
            expect(findTrack(tracks, type, wanted)?.id ?? null, JSON.stringify(wanted)).toBe(id);
    });
});
