import { describe, expect, it } from 'vitest';
import type { PlayerEventPayload } from '$lib/commands/player';
import { LoadTie } from './load-tie';

const event = (load?: number): PlayerEventPayload => ({ player: 7, type: 'end-file', reason: 'eof', load });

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

// The loads of the events the tie handed on, in the order it did.
function taker(tie: LoadTie) {
    const taken: (number | undefined)[] = [];
    return {
        taken,
        send: (...loads: (number | undefined)[]) => {
            for (const load of loads) tie.take(event(load), (passed) => taken.push(passed.load));
        }
    };
}

describe('load tie', () => {
    it('hands on the events of the load asked for last, before and after its answer', async () => {
        const tie = new LoadTie();
        const { taken, send } = taker(tie);
        send(0, undefined);
        const first = call();
        const following = tie.follow(first.promise);
        send(0, 1); // on its way: any number above the last answer (none yet) is its own
        first.answer(1);
        await following;
        send(0, 1, 2, undefined);
        expect(taken).toEqual([0, undefined, 1, 1, 2, undefined]);
    });

    it('holds what may be of either of two loads on their way until their answers tell', async () => {
        const tie = new LoadTie();
        const { taken, send } = taker(tie);
        const first = call();
        const following = tie.follow(first.promise);
        first.answer(1);
        await following;

        const second = call();
        const third = call();
        const both = [tie.follow(second.promise), tie.follow(third.promise)];
        send(1, 2, 3, 2);
        expect(taken).toEqual([]);
        second.answer(2);
        await both[0];
        // The second load is not the last asked for: its events go, the third's come out.
        expect(taken).toEqual([3]);
        send(2, 3);
        third.answer(3);
        await both[1];
        send(2, 3);
        expect(taken).toEqual([3, 3, 3]);
    });

    it('hands on no tagged event after a failed load, until the next load', async () => {
        const tie = new LoadTie();
        const { taken, send } = taker(tie);
        const first = call();
        const following = tie.follow(first.promise);
        first.answer(1);
        await following;
        const refused = call();
        const refusing = tie.follow(refused.promise);
        refused.refuse('not playable');
        await expect(refusing).rejects.toBe('not playable');
        send(0, 1, 2);
        expect(taken).toEqual([]);
        const next = call();
        const loading = tie.follow(next.promise);
        send(1, 2);
        next.answer(2);
        await loading;
        send(2);
        expect(taken).toEqual([2, 2]);
    });
});
