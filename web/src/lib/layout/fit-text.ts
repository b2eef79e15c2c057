// A one-line text wider than its box ("Multi-screen" under a sidebar icon, "Einstellungen"
// over a narrow settings list) is drawn smaller rather than cut or run past the box's edge.
// Main thread only: a Svelte action on the text's element.

// `size` is the text's own size as CSS (`1.75rem`, `var(--label)`); `text` is given so that a
// new text is measured again. `least`, when given, is the smallest share of that size the text
// is drawn at: one that does not fit even so is left to the box's own overflow (an ellipsis).
export type FitText = { text: string; size: string; least?: number };

// Measured at the full size whenever the text, the window or the fonts change. The first
// measure waits for the layout the page makes anyway (its result comes before that layout is
// painted), rather than forcing one of its own while the first screen is still being built.
// A text with no box (the sidebar while the full player hides it) has nothing to measure: it
// keeps its size and is measured again once it is laid out, at the window size it shows in.
// How many times the text is as wide as its box. Measured in fractions of a pixel: a text a
// fraction wider than its box is cut with an ellipsis, though its whole-pixel widths (scrollWidth,
// clientWidth) are equal.
function overflow(node: HTMLElement): number {
    const range = document.createRange();
    range.selectNodeContents(node);
    const text = range.getBoundingClientRect?.().width ?? 0;
    const style = getComputedStyle(node);
    const box =
        node.getBoundingClientRect().width -
        ['paddingLeft', 'paddingRight', 'borderLeftWidth', 'borderRightWidth']
            .map((side) => parseFloat(style[side as 'paddingLeft']) || 0)
            .reduce((sum, value) => sum + value, 0);
    // Where nothing is laid out (the page's unit tests), the whole-pixel widths are all there is.
    if (!(text > 0) || !(box > 0)) return node.scrollWidth / Math.max(1, node.clientWidth);
    return text / box;
}

export function fitText(node: HTMLElement, options: FitText) {
    let { size, least } = options;
    let laidOut: ResizeObserver | null = null;
    const whenLaidOut = () => {
        if (laidOut) return;
        laidOut = new ResizeObserver(() => {
            laidOut?.disconnect();
            laidOut = null;
            fit();
        });
        laidOut.observe(node);
    };
    const fit = () => {
        if (typeof ResizeObserver === 'function' && node.clientWidth === 0) {
            whenLaidOut();
            return;
        }
        node.style.fontSize = '';
        // A text is not always narrower by the share it is made smaller (WebKitGTK rounds glyph
        // advances to whole pixels at small sizes): measured again after each step, a few at
        // most, each a hundredth below the share that should fit, so that none comes out a hair
        // too wide (and cut for it).
        let scale = 1;
        for (let step = 0; step < 4; step++) {
            const over = overflow(node);
            if (over <= 1 || scale === least) return;
            scale = Math.max(least ?? 0, Math.floor((scale / over) * 990) / 1000);
            node.style.fontSize = `calc(${size} * ${scale})`;
        }
    };
    if (typeof ResizeObserver === 'function') whenLaidOut();
    else fit();
    void document.fonts?.ready.then(fit);
    window.addEventListener('resize', fit);
    return {
        update(next: FitText) {
            ({ size, least } = next);
            fit();
        },
        destroy() {
            laidOut?.disconnect();
            window.removeEventListener('resize', fit);
        }
    };
}
