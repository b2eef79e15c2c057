// Which load of a native player its events belong to. The core answers each player_load with
// the load's number and tags every event with the load it belongs to, so that a late end or
// file-loaded of the stream replaced is not taken for the one asked for since. A load's number
// is known once it answers; until then it is above every number answered before (the core runs
// one player's calls in order). After a failed load nothing asked for plays: every tagged event
// is of a stream before it, until the next load.
import type { PlayerEventPayload } from '$lib/commands/player';

type Verdict = 'ours' | 'before' | 'unknown';

// Events held while two loads or more are on their way only cover the moments between their
// answers; a bound keeps a core that never answers from growing the list.
const MAX_HELD = 500;

export class LoadTie {
    #asked = 0;
    #settled = 0;
    #latest = 0; // the number the latest answered load carried
    #failed = false; // the latest load failed
    #held: { event: PlayerEventPayload; act: (event: PlayerEventPayload) => void }[] = [];

    // Follows one player_load call of this player; answers what the call answers.
    async follow<T>(call: Promise<T>): Promise<T> {
        const ticket = ++this.#asked;
        try {
            const answer = await call;
            const load = (answer as { load?: unknown } | null)?.load;
            if (typeof load === 'number') this.#latest = Math.max(this.#latest, load);
            if (ticket === this.#asked) this.#failed = false;
            return answer;
        } catch (error) {
            if (ticket === this.#asked) this.#failed = true;
            throw error;
        } finally {
            this.#settled += 1;
            this.#release();
        }
    }

    // Hands the event to `act` when it is of the load asked for last (or carries no load), and
    // drops it when it is of a load before. While two loads or more are on their way, an event
    // numbered above every answer may be of either: it waits, in order, until the answers tell.
    take(event: PlayerEventPayload, act: (event: PlayerEventPayload) => void) {
        const verdict = this.#verdict(event);
        if (verdict === 'ours') act(event);
        else if (verdict === 'unknown') {
            this.#held.push({ event, act });
            if (this.#held.length > MAX_HELD) this.#held.shift();
        }
    }

    #verdict(event: PlayerEventPayload): Verdict {
        if (typeof event.load !== 'number') return 'ours';
        const onTheirWay = this.#asked - this.#settled;
        if (onTheirWay === 0) return !this.#failed && event.load >= this.#latest ? 'ours' : 'before';
        if (event.load <= this.#latest) return 'before';
        return onTheirWay === 1 ? 'ours' : 'unknown';
    }

    #release() {
        const held = this.#held;
        this.#held = [];
        for (const item of held) {
            const verdict = this.#verdict(item.event);
            if (verdict === 'unknown') this.#held.push(item);
            else if (verdict === 'ours') item.act(item.event);
        }
    }
}
