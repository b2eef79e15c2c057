import { describe, expect, it } from 'vitest';
import { emptyFields, formProblem, playlistRecord, testValues } from './playlist-form';


describe('playlist form', () => {
    it('stops on the first missing field', () => {
        const m3u = { ...emptyFields(), type: 'M3U' as const, name: '  ' };
        expect(formProblem(m3u)).toBe('playlists.need_name');
        expect(formProblem({ ...m3u, name: 'TV' })).toBe('playlists.need_url');
        expect(formProblem({ ...m3u, name: 'TV', url: ' /tmp/a.m3u ' })).toBeNull();
        const xtream = { ...emptyFields(), name: 'TV', xtreamServer: 'http://h', xtreamUsername: 'u' };
        expect(formProblem(xtream)).toBe('playlists.need_xtream');
        expect(formProblem({ ...xtream, xtreamPassword: 'p' })).toBeNull();
    });

    it('saves trimmed texts, an address only for M3U and no empty guide address', () => {
        const fields = { ...emptyFields(), type: 'M3U' as const, name: ' TV ', url: ' http://a/b.m3u ', epgUrl: '  ' };
        expect(playlistRecord(fields)).toMatchObject({ name: 'TV', url: 'http://a/b.m3u', epgUrl: null });
        expect(playlistRecord({ ...fields, type: 'XTREAM', epgUrl: ' http://g ' })).toMatchObject({
            url: null,
            epgUrl: 'http://g'
        });
    });

    it('fills the login test line, with marks for what the server left out', () => {
        const date = (ms: number) => `day ${ms}`;
        expect(testValues({ user_info: { status: 'Active', exp_date: 5, max_connections: 2 } }, date)).toEqual({
            status: 'Active',
            exp: 'day 5000',
            n: '2'
        });
        expect(testValues({ user_info: null }, date)).toEqual({ status: '?', exp: '—', n: '?' });
        expect(testValues({ user_info: { exp_date: 0 } }, date).exp).toBe('—');
    });

    it.each([
        ['1767225600', 'day 1767225600000'],
        [' +1767225600 ', 'day 1767225600000'],
        [1767225600, 'day 1767225600000'],
        ['0', '—'],
        ['-5', '—'],
        ['', '—'],
        ['null', '—'],
        ['1767225600.5', '—'],
        [null, '—']
    ])('reads the expiry %j as the core passes it on', (exp_date, shown) => {
        const date = (ms: number) => `day ${ms}`;
        expect(testValues({ user_info: { status: 'Active', exp_date, max_connections: '1' } }, date).exp).toBe(shown);
    });
});
