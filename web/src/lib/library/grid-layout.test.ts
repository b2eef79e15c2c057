import { describe, expect, it } from 'vitest';
import { gridLayout } from './grid-layout';

describe('gridLayout', () => {
    it('fits whole columns and stretches the cells to the row', () => {
        const cases = [
            { width: 1000, columns: 5, cellWidth: 177.6 },
            // One pixel short of a sixth column, and just enough for it.
            { width: 1087, columns: 5, cellWidth: 195 },
            { width: 1088, columns: 6, cellWidth: 160 },
            // Narrower than one item: still one column, as wide as there is room.
            { width: 100, columns: 1, cellWidth: 52 }
        ];
        for (const c of cases) {
            const layout = gridLayout(c.width, 160, 16, 24);
            expect([layout.columns, Number(layout.cellWidth.toFixed(3))], String(c.width)).toEqual([c.columns, c.cellWidth]);
        }
    });
});
