// A list of any length fetched in fixed-size pages on demand. Indices not loaded yet are
// holes (undefined); every reset starts a new generation, so answers to pages asked for
// before it (an older search, sort or category) never reach the new list.
export const PAGE_SIZE = 300;
const NO_TOTAL_LIMIT = Number.MAX_SAFE_INTEGER;

export type FetchPage<T> = (offset: number, count: number) => Promise<T[]>;

export class PagedList<T> {
    items = $state.raw<(T | undefined)[]>([]);
    total = $state<number | null>(null);
    readonly pageSize: number;
    #fetchPage: FetchPage<T>;
    #loaded = new Set<number>();
    #pending = new Set<number>();
    #generation = 0;

    constructor(fetchPage: FetchPage<T>, pageSize = PAGE_SIZE) {
        this.#fetchPage = fetchPage;
        this.pageSize = pageSize;
    }

    reset(total: number | null, loadFirst = true): Promise<void> {
        this.#generation += 1;
        this.#loaded.clear();
        this.#pending.clear();
        this.total = total;
        this.items = total === null ? [] : new Array<T | undefined>(total).fill(undefined);
        return loadFirst ? this.ensure(0, this.pageSize - 1) : Promise.resolve();
    }

    async ensure(from: number, to: number): Promise<void> {
        const generation = this.#generation;
        const first = Math.max(0, from);
        const last = Math.min(to, this.total === null ? NO_TOTAL_LIMIT : this.total - 1);
        if (last < first) return;
        const fetches: Promise<void>[] = [];
        for (let page = Math.floor(first / this.pageSize); page <= Math.floor(last / this.pageSize); page++) {
            if (this.#loaded.has(page) || this.#pending.has(page)) continue;
            this.#pending.add(page);
            fetches.push(this.#load(page, generation));
        }
        const results = await Promise.allSettled(fetches);
        const failed = results.find((result) => result.status === 'rejected');
        if (failed) throw (failed as PromiseRejectedResult).reason;
    }

    async #load(page: number, generation: number) {
        const offset = page * this.pageSize;
        let rows: T[];
        try {
            rows = await this.#fetchPage(offset, this.pageSize);
        } catch (error) {
            // Unmarked, so the next range request asks for it again.
            if (generation === this.#generation) this.#pending.delete(page);
            throw error;
        }
        if (generation !== this.#generation) return;
        this.#pending.delete(page);
        this.#loaded.add(page);
        const items = [...this.items];
        if (this.total === null) {
            for (let i = 0; i < rows.length; i++) items[offset + i] = rows[i];
            if (rows.length < this.pageSize) {
                this.total = offset + rows.length;
                items.length = this.total;
            }
        } else {
            const count = Math.min(rows.length, this.total - offset);
            for (let i = 0; i < count; i++) items[offset + i] = rows[i];
        }
        this.items = items;
    }

    async get(index: number): Promise<T | undefined> {
        await this.ensure(index, index);
        return this.items[index];
    }

    loadedIn(from: number, to: number): T[] {
        const found: T[] = [];
        for (let i = Math.max(0, from); i <= Math.min(to, this.items.length - 1); i++) {
            const item = this.items[i];
            if (item !== undefined) found.push(item);
        }
        return found;
    }

    // Replaces one loaded item (a changed favourite mark) without fetching again.
    replace(index: number, item: T) {
        if (this.items[index] === undefined) return;
        const items = [...this.items];
        items[index] = item;
        this.items = items;
    }
}
