// The page's floating layers (dialogs and toasts) are moved to the top of the document. The
// shell is fixed, so it is a stacking context of its own: anything inside it paints beneath a
// dialog's backdrop whatever its level, and a screen masked for a video hole would become the
// containing block of a fixed backdrop and clip it. At the top the layers' own levels decide:
// dialog backdrops 100, toasts 200.
export function toTopLayer(node: HTMLElement) {
    document.body.appendChild(node);
    return { destroy: () => node.remove() };
}
