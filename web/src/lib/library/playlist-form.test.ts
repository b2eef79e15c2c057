import { describe, expect, it } from 'vitest';
import { emptyFields, formProblems, playlistRecord, testValues } from './playlist-form';


describe('playlist form', () => {
    it('names each wrong field in the form\'s order, with why', () => {
        const m3u = { ...emptyFields(), type: 'M3U' as const, name: '  ' };
        const xtream = { ...emptyFields(), name: 'TV', xtreamServer: 'http://h', xtreamUsername: ' ' };
        const cases: [string, Parameters<typeof formProblems>, [string, string][]][] = [
            ['an empty M3U form', [m3u, ''], [['name', 'playlists.need_name'], ['url', 'playlists.need_url']]],
            ['an M3U form without its address', [{ ...m3u, name: 'TV' }, ''], [['url', 'playlists.need_url']]],
            ['a whole M3U form', [{ ...m3u, name: 'TV', url: ' /tmp/a.m3u ' }, ''], []],
            ['an empty Xtream form', [emptyFields(), ''], [
                ['name', 'playlists.need_name'],
                ['server', 'playlists.need_server'],
                ['username', 'playlists.need_username'],
                ['password', 'playlists.need_password']
            ]],
            ['an Xtream form with a blank user name', [xtream, ''], [['username', 'playlists.need_username'], ['password', 'playlists.need_password']]],
            ['a whole Xtream form', [{ ...xtream, xtreamUsername: 'u', xtreamPassword: 'p' }, ''], []],
            ['a PIN of three digits', [{ ...m3u, name: 'TV', url: 'x' }, '123'], [['pin', 'playlists.pin_invalid']]],
            ['a PIN with a letter', [{ ...m3u, name: 'TV', url: 'x' }, '12a4'], [['pin', 'playlists.pin_invalid']]],
            ['a PIN of six digits', [{ ...m3u, name: 'TV', url: 'x' }, '123456'], []]
        ];
        for (const [what, args, expected] of cases)
            expect(formProblems(...args).map((problem) => [problem.field, problem.key]), what).toEqual(expected);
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
