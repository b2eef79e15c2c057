import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
    LOCAL_KEYS,
    readAudio,
    readMiniCorner,
    readPipRect,
    readTrackChoices,
    saveTrackChoice,
    writeText
} from './local-storage';

beforeEach(() => localStorage.clear());

describe('checked reads', () => {
    it('clamps the volume and ignores one that is not a number', () => {
        const cases: [string, ReturnType<typeof readAudio>][] = [
            ['{"volume": 400}', { volume: 150, mute: false }],
            ['{"volume": -5, "mute": true}', { volume: 0, mute: true }],
            ['{"volume": 80}', { volume: 80, mute: false }],
            ['{"volume": "50"}', null],
            ['not json', null],
            ['[1]', null]
        ];
        for (const [stored, expected] of cases) {
            localStorage.setItem(LOCAL_KEYS.audio, stored);
            expect(readAudio(), stored).toEqual(expected);
        }
    });

    it('reads a stored mini player corner, and nothing for anything unknown', () => {
        expect(readMiniCorner()).toBe(null);
        const cases: [string, string | null][] = [['center', null], ['tl', 'tl'], ['br', 'br'], ['"tl"', null]];
        for (const [stored, corner] of cases) {
            localStorage.setItem(LOCAL_KEYS.miniCorner, stored);
            expect(readMiniCorner(), stored).toBe(corner);
        }
    });

    it('accepts a picture-in-picture rectangle only with three numbers', () => {
        localStorage.setItem(LOCAL_KEYS.pipRect, '{"x": 10, "y": 20, "w": 480}');
        expect(readPipRect()).toEqual({ x: 10, y: 20, w: 480 });
        localStorage.setItem(LOCAL_KEYS.pipRect, '{"x": 10, "y": "20", "w": 480}');
        expect(readPipRect()).toBeNull();
    });

    it('ignores a failing storage', () => {
        vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
            throw new Error('blocked');
        });
        vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
            throw new Error('full');
        });
        expect(readAudio()).toBeNull();
        expect(() => writeText(LOCAL_KEYS.miniCorner, 'tl')).not.toThrow();
        expect(() => saveTrackChoice('live:1', 'sub', 'off')).not.toThrow();
    });
});

describe('saveTrackChoice', () => {
    it('replaces one member and keeps the other', () => {
        saveTrackChoice('movie:7', 'audio', { lang: 'de', title: 'Deutsch' });
        saveTrackChoice('movie:7', 'sub', 'off');
        expect(readTrackChoices()).toEqual({ 'movie:7': { audio: { lang: 'de', title: 'Deutsch' }, sub: 'off' } });
    });

    it('does nothing without a choice key', () => {
        saveTrackChoice(null, 'sub', 'off');
        expect(localStorage.getItem(LOCAL_KEYS.trackChoices)).toBeNull();
    });

    it('drops the first saved item when the 401st arrives, even if it was changed since', () => {
        for (let i = 1; i <= 400; i++) saveTrackChoice(`live:${i}`, 'sub', 'off');
        saveTrackChoice('live:1', 'audio', { lang: 'en', title: '' });
        saveTrackChoice('live:401', 'sub', 'off');
        const keys = Object.keys(readTrackChoices());
        expect(keys).toHaveLength(400);
        expect(keys[0]).toBe('live:2');
        expect(keys.at(-1)).toBe('live:401');
    });
});
