import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn()
}));
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));

import { invoke } from '$lib/bridge';
import type { MetaDetails } from '$lib/commands/meta';
import MatchStatus from './MatchStatus.svelte';

// The words as read: the marks that keep each part in its own direction left out.
const plain = (text: string | null | undefined) => (text ?? '').replace(/[\u2066-\u2069]/g, '');

let mounted: Record<string, unknown>[] = [];

function render(props: Record<string, unknown>) {
    const target = document.createElement('div');
    document.body.append(target);
    mounted.push(mount(MatchStatus as never, { target, props: { kind: 'movie', id: 7, ...props } }));
    flushSync();
    return target;
}

afterEach(() => {
    for (const instance of mounted) unmount(instance);
    mounted = [];
    document.body.innerHTML = '';
});

const details = (ids: Partial<MetaDetails['ids']>, sources: string[] = []) =>
    ({ ids: { tmdb: null, imdb: null, manual: false, off: false, ...ids }, sources }) as MetaDetails;

const text = (target: Element) => target.textContent!.replace(/\s+/g, ' ').trim();
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('MatchStatus', () => {
    it('shows the first line that applies', () => {
        const cases: [Record<string, unknown>, string][] = [
            [
                { m: details({ tmdb: 1 }, ['tmdb']), error: { code: 'tmdb_auth', message: 'x' } },
                "Movie info isn't available: Vexa Player's TMDB key isn't working right now. Use your own key"
            ],
            [
                { m: null, error: { code: 'tmdb_no_key', message: 'x' } },
                'Movie info needs a TMDB key of your own: this copy of Vexa Player has none. Use your own key'
            ],
            [{ m: details({ off: true }), error: { code: 'network', message: 'x' } }, 'Extra info is off for this title. Turn on'],
            [{ m: details({}), error: null }, 'No extra info found for this title. Find it'],
            [{ m: details({ imdb: 'tt1' }, ['tmdb', 'cinemeta']), error: null }, 'Info from TMDB · Cinemeta · Wrong title? Change'],
            [{ m: details({ tmdb: 1 }, []), error: null }, ''],
            [{ m: null, error: null }, '']
        ];
        for (const [props, shown] of cases) {
            const target = render({ onreload: vi.fn(), onfind: vi.fn(), ...props });
            expect(plain(text(target))).toBe(shown);
        }
    });

    it('reloads after turning the information on, and stays silent when that fails', async () => {
        for (const [answer, reloads] of [
            [null, 1],
            [{ code: 'db', message: 'x' }, 0]
        ] as const) {
            vi.mocked(invoke).mockImplementation((async () => (answer ? Promise.reject(answer) : null)) as never);
            const onreload = vi.fn();
            const target = render({ m: details({ off: true }), error: null, onreload, onfind: vi.fn() });
            target.querySelector<HTMLButtonElement>('button')!.click();
            await settle();
            expect(vi.mocked(invoke)).toHaveBeenLastCalledWith('meta_reset_match', { kind: 'movie', id: 7 });
            expect(onreload).toHaveBeenCalledTimes(reloads);
        }
    });
});
