import { describe, expect, it } from 'vitest';
import { customList, movedOrder, withHidden } from './category-custom';

const groups = ['News', 'Sport', 'Música', 'Kids'].map((name, count) => ({ name, count }));

describe('category customiser', () => {
    it('orders by the stored order, unknown names after, and filters by folded text', () => {
        expect(customList(groups, ['Kids', 'Gone', 'News'], '').map((group) => group.name)).toEqual([
            'Kids',
            'News',
            'Sport',
            'Música'
        ]);
        expect(customList(groups, [], ' MUSI ').map((group) => group.name)).toEqual(['Música']);
    });

    it('hides and shows names, keeping the stored order', () => {
        expect(withHidden(['Kids', 'News'], ['Sport', 'News'], true)).toEqual(['Kids', 'News', 'Sport']);
        expect(withHidden(['Kids', 'News', 'Sport'], ['News'], false)).toEqual(['Kids', 'Sport']);
    });

    it.each([
        ['Kids', 0, ['Kids', 'News', 'Sport', 'Música']],
        ['News', 2, ['Sport', 'Música', 'News', 'Kids']],
        // The first one up, the last one down, or the same place store nothing.
        ['News', -1, null],
        ['Kids', 4, null],
        ['Sport', 1, null]
    ])('moving %s to %i', (name, target, expected) => {
        expect(movedOrder(['News', 'Sport', 'Música', 'Kids'], name, target)).toEqual(expected);
    });
});
