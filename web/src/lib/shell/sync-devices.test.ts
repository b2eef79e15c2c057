import { describe, expect, it, vi } from 'vitest';
import { foregroundReporter, navigationPull } from './sync-devices';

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

describe('foregroundReporter', () => {
    it('sends each visibility only after the one before has answered', async () => {
        const answers: (() => void)[] = [];
        const sent: boolean[] = [];
        const report = foregroundReporter((foreground) => {
            sent.push(foreground);
            return new Promise<void>((resolve) => answers.push(resolve));
        });
        const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
        report(false);
        report(true);
        await settle();
        expect(sent).toEqual([false]);
        answers[0]();
        await settle();
        expect(sent).toEqual([false, true]);
    });

    it('goes on after a failed call', async () => {
        const sent: boolean[] = [];
        const report = foregroundReporter(async (foreground) => {
            sent.push(foreground);
            if (!foreground) throw new Error('refused');
        });
        report(false);
        report(true);
        await new Promise((resolve) => setTimeout(resolve, 0));
        expect(sent).toEqual([false, true]);
    });
});
