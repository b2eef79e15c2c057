// A one-line text wider than its box ("Enregistrements" under a sidebar icon, "Einstellungen"
// over a narrow settings list) is drawn smaller rather than cut or run past the box's edge.
// Main thread only: a Svelte action on the text's element.

// `size` is the text's own size as CSS (`1.75rem`, `var(--label)`); `text` is given so that a
// new text is measured again.
export type FitText = { text: string; size: string };

// Measured at the full size whenever the text, the window or the fonts change. The first
// measure waits for the layout the page makes anyway (its result comes before that layout is
// painted), rather than forcing one of its own while the first screen is still being built.
export function fitText(node: HTMLElement, options: FitText) {
    let size = options.size;
    const fit = () => {
        node.style.fontSize = '';
        const over = node.scrollWidth / Math.max(1, node.clientWidth);
        if (over > 1) node.style.fontSize = `calc(${size} / ${over.toFixed(3)})`;
    };
    let laidOut: ResizeObserver | null = null;
    if (typeof ResizeObserver === 'function') {
        laidOut = new ResizeObserver(() => {
            laidOut?.disconnect();
            laidOut = null;
            fit();
        });
        laidOut.observe(node);
    } else fit();
    void document.fonts?.ready.then(fit);
    window.addEventListener('resize', fit);
    return {
        update(next: FitText) {
            size = next.size;
            fit();
        },
        destroy() {
            laidOut?.disconnect();
            window.removeEventListener('resize', fit);
        }
    };
}
