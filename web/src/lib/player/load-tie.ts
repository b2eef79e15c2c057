// Which load of a native player its events belong to. The core answers each player_load with
// the load's number and tags every event with the load it belongs to, so that a late end or
// file-loaded of the stream replaced is not taken for the one asked for since. A load's number
// is known once it answers; until then it is above every number answered before (the core runs
// one player's calls in order). After a failed load nothing asked for plays: every tagged event
// is of a stream before it, until the next load.
import type { PlayerEventPayload } from '$lib/commands/player';

export class LoadTie {
    #asked = 0;
    #settled = 0;
    #latest = 0; // the number the latest answered load carried
    #failed = false; // the latest load failed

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
        }
    }

    // True when the event is of the load asked for last, or carries no load.
    owns(event: PlayerEventPayload): boolean {
        if (typeof event.load !== 'number') return true;
        if (this.#settled < this.#asked) return event.load > this.#latest;
        return !this.#failed && event.load >= this.#latest;
    }
}
