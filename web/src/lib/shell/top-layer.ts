// The page's floating layers (dialogs, toasts, the crash notice and the title bar) are moved
// to the top of the document. The shell is fixed, so it is a stacking context of its own:
// anything inside it paints beneath a dialog's backdrop whatever its level, and a screen masked
// for a video hole would become the containing block of a fixed backdrop and clip it. At the
// top the layers' own levels decide: dialog backdrops 100, the crash notice 150, toasts 200,
// the title bar 1000.
export function toTopLayer(node: HTMLElement) {
    document.body.appendChild(node);
    return { destroy: () => node.remove() };
}
