import { describe, expect, it, vi } from 'vitest';
import { navigationPull } from './sync-devices';

describe('navigationPull', () => {
    it('pulls on the synced screens at most once in ten seconds', () => {
        let time = 1_000_000;
        const pull = vi.fn(async () => null);
        const arrive = navigationPull(pull, () => time);
        // [path, ms since the previous step, pulls so far]
        const steps: [string, number, number][] = [
            ['/live', 0, 1], // the first arrival always pulls
            ['/live', 3_000, 1],
            ['/settings', 20_000, 1],
            ['/movies', 0, 2], // 23 s after the last pull
            ['/series/12', 9_999, 2],
            ['/series/12', 1, 3],
            ['/', 60_000, 3],
            ['/guide', 0, 4],
            ['/guidebook', 60_000, 4],
            ['/history', 0, 4],
            ['/playlists', 0, 4]
        ];
        for (const [path, step, pulls] of steps) {
            time += step;
            arrive(path);
            expect(pull, `${path} after ${step} ms`).toHaveBeenCalledTimes(pulls);
        }
    });

    it('ignores a failed pull', async () => {
        const arrive = navigationPull(() => Promise.reject('offline'));
        expect(() => arrive('/live')).not.toThrow();
        await new Promise((resolve) => setTimeout(resolve, 0));
    });
});
