import { describe, expect, it } from 'vitest';
import { LoadTie } from './load-tie';

const event = (load?: number) => ({ player: 7, type: 'end-file', reason: 'error', error: null, load });

// A call the test answers when it likes, as the core answers player_load.
function call() {
    let answer!: (load: number) => void;
    let refuse!: (text: string) => void;
    const promise = new Promise<{ load: number }>((resolve, reject) => {
        answer = (load) => resolve({ load });
        refuse = reject;
    });
    return { promise, answer, refuse };
}

describe('load tie', () => {
    it('owns the events of the load asked for last, before and after its answer', async () => {
        const tie = new LoadTie();
        expect([tie.owns(event(0)), tie.owns(event())]).toEqual([true, true]);
        const first = call();
        const following = tie.follow(first.promise);
        first.answer(1);
        await following;
        expect([0, 1, 2].map((load) => tie.owns(event(load)))).toEqual([false, true, true]);

        // Two loads asked at once: until the later one answers only the numbers above the
        // latest answer are taken; then only its own.
        const second = call();
        const third = call();
        const both = [tie.follow(second.promise), tie.follow(third.promise)];
        expect([1, 2, 3].map((load) => tie.owns(event(load)))).toEqual([false, true, true]);
        second.answer(2);
        await both[0];
        expect([1, 2, 3].map((load) => tie.owns(event(load)))).toEqual([false, false, true]);
        third.answer(3);
        await both[1];
        expect([2, 3].map((load) => tie.owns(event(load)))).toEqual([false, true]);
        // Untagged events are nobody's to drop.
        expect(tie.owns(event())).toBe(true);
    });

    it('owns no tagged event after a failed load, until the next load', async () => {
        const tie = new LoadTie();
        const first = call();
        const following = tie.follow(first.promise);
        first.answer(1);
        await following;
        const refused = call();
        const refusing = tie.follow(refused.promise);
        refused.refuse('not playable');
        await expect(refusing).rejects.toBe('not playable');
        expect([0, 1, 2].map((load) => tie.owns(event(load)))).toEqual([false, false, false]);
        const next = call();
        const loading = tie.follow(next.promise);
        expect([1, 2].map((load) => tie.owns(event(load)))).toEqual([false, true]);
        next.answer(2);
        await loading;
        expect(tie.owns(event(2))).toBe(true);
    });
});
