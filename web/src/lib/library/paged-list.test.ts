import { describe, expect, it } from 'vitest';
import { PagedList } from './paged-list.svelte';

// A fetcher over the numbers 0 .. size - 1 whose answers the test releases by hand.
function source(size: number) {
    const asked: number[] = [];
    const waiting: (() => void)[] = [];
    const fetchPage = (offset: number, count: number) => {
        asked.push(offset);
        return new Promise<number[]>((resolve) =>
            waiting.push(() => resolve(Array.from({ length: Math.max(0, Math.min(count, size - offset)) }, (_, i) => offset + i)))
        );
    };
    const answerAll = async () => {
        while (waiting.length) waiting.shift()!();
        await new Promise((resolve) => setTimeout(resolve, 0));
    };
    return { asked, fetchPage, answerAll };
}

describe('PagedList', () => {
    it('keeps holes for what is not loaded and fetches each page once, as the view asks', async () => {
        const { asked, fetchPage, answerAll } = source(1234);
        const list = new PagedList(fetchPage, 300);
        const first = list.reset(1234);
        expect(list.items.length).toBe(1234);
        expect(asked).toEqual([0]);
        await answerAll();
        await first;
        expect([list.items[0], list.items[299], list.items[300]]).toEqual([0, 299, undefined]);

        // A drawn range at index 700, with the list's look-ahead of 40, then one ending at 860.
        void list.ensure(690, 740);
        void list.ensure(690, 760);
        expect(asked).toEqual([0, 600]);
        void list.ensure(820, 900);
        expect(asked).toEqual([0, 600, 900]);
        await answerAll();
        expect(list.loadedIn(598, 601)).toEqual([600, 601]);
        expect([list.items[1199], list.items[1200]]).toEqual([1199, undefined]);
        void list.ensure(0, 5000);
        expect(asked).toEqual([0, 600, 900, 300, 1200]);
    });

    it('fixes an unknown total from a short page', async () => {
        const { fetchPage, answerAll } = source(120);
        const list = new PagedList(fetchPage, 300);
        const loading = list.reset(null);
        await answerAll();
        await loading;
        expect([list.total, list.items.length, list.items[119]]).toEqual([120, 120, 119]);
    });

    it('drops the answer of a page asked for before a reset and can ask for it again', async () => {
        const { asked, fetchPage, answerAll } = source(1000);
        const list = new PagedList(fetchPage, 300);
        void list.reset(1000, false);
        void list.ensure(300, 310);
        void list.reset(500, false);
        await answerAll();
        expect(list.items[300]).toBe(undefined);
        void list.ensure(300, 310);
        expect(asked).toEqual([300, 300]);
    });

    it('rejects a failed page and asks for it again on the next request', async () => {
        let fail = true;
        const asked: number[] = [];
        const list = new PagedList<number>(async (offset) => {
            asked.push(offset);
            if (fail) throw 'sqlite: busy';
            return [offset];
        }, 10);
        await expect(list.reset(30)).rejects.toBe('sqlite: busy');
        fail = false;
        await list.ensure(0, 0);
        expect([asked, list.items[0]]).toEqual([[0, 0], 0]);
    });
});
