// How a poster grid fills its width: as many columns as fit at the item width with the
// gap between them and the padding around, each cell stretched to share the rest.
export interface GridLayout {
    columns: number;
    cellWidth: number;
}

export function gridLayout(width: number, itemWidth: number, gap: number, padding: number): GridLayout {
    const columns = Math.max(1, Math.floor((width - 2 * padding + gap) / (itemWidth + gap)));
    return { columns, cellWidth: (width - 2 * padding - gap * (columns - 1)) / columns };
}
