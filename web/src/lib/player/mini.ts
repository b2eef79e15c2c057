// The corner mini player's rectangle: 30 % of the window wide (at least 320 UI pixels),
// 16:9, a margin from the window's edges and from the sidebar, on whichever side it stands.
import type { MiniCorner } from '$lib/settings/local-storage';

export interface MiniRect {
    x: number;
    y: number;
    w: number;
    h: number;
}

const round = (value: number) => Math.floor(value + 0.5);

// UI pixels of `n` at the root font size: scaled with the interface size.
export function uiPx(n: number, rem: number): number {
    return round(n * rem) / 16;
}

export function miniRect(
    corner: MiniCorner,
    view: { width: number; height: number; rem: number; sidebar: { width: number; side: 'left' | 'right' } }
): MiniRect {
    const w = Math.max(uiPx(320, view.rem), round(view.width * 0.3));
    const h = round((w * 9) / 16);
    const margin = uiPx(20, view.rem);
    const left = view.sidebar.side === 'left' ? view.sidebar.width : 0;
    const right = view.sidebar.side === 'right' ? view.width - view.sidebar.width : view.width;
    const x = corner === 'bl' || corner === 'tl' ? left + margin : right - w - margin;
    const y = corner === 'tl' || corner === 'tr' ? margin : view.height - h - margin;
    return { x, y, w, h };
}

// The corner nearest a dragged rectangle's centre.
export function cornerOf(rect: MiniRect, width: number, height: number): MiniCorner {
    const top = rect.y + rect.h / 2 < height / 2;
    const left = rect.x + rect.w / 2 < width / 2;
    return top ? (left ? 'tl' : 'tr') : left ? 'bl' : 'br';
}
