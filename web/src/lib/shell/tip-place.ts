// Where a tooltip stands (CSS pixels from the window's top left): under its element, or above
// it where the window ends below; for an element inside a menu, panel or dialog, outside that
// box, so that it covers none of the box's own lines: beside it, level with the element, else
// under or above it. Within the window's edges either way.

export interface Box {
    left: number;
    top: number;
    right: number;
    bottom: number;
}

const GAP = 6;
const MARGIN = 8;

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, high));

export function placeTip(
    anchor: Box,
    layer: Box | null,
    size: { width: number; height: number },
    view: { width: number; height: number; rtl: boolean }
): { left: number; top: number } {
    const { width, height } = size;
    const across = clamp((anchor.left + anchor.right - width) / 2, MARGIN, view.width - MARGIN - width);
    const fitsAcross = (left: number) => left >= MARGIN && left + width <= view.width - MARGIN;
    const fitsDown = (top: number) => top >= MARGIN && top + height <= view.height - MARGIN;
    if (layer) {
        const level = clamp((anchor.top + anchor.bottom - height) / 2, MARGIN, view.height - MARGIN - height);
        const after = layer.right + GAP;
        const before = layer.left - GAP - width;
        // Beside it first, on the side where lines end.
        for (const left of view.rtl ? [before, after] : [after, before]) if (fitsAcross(left)) return { left, top: level };
        for (const top of [layer.bottom + GAP, layer.top - GAP - height]) if (fitsDown(top)) return { left: across, top };
    }
    const below = anchor.bottom + GAP;
    return { left: across, top: fitsDown(below) ? below : Math.max(MARGIN, anchor.top - GAP - height) };
}
