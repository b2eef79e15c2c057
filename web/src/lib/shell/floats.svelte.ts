// The boxes that float over the screens in the window's lower corners (the download pill, the
// loading panel's bar): where each is drawn, so that what shares the corners (the loading bar,
// the toasts, the screens' last rows) stands clear of them. Page code only.

export interface FloatBox {
    top: number;
    left: number;
    right: number;
}

class Floats {
    boxes = $state.raw<Record<string, FloatBox>>({});

    set(name: string, box: FloatBox | null) {
        const { [name]: _old, ...others } = this.boxes;
        this.boxes = box ? { ...others, [name]: box } : others;
    }

    // The top edge of the highest box that reaches across the span from `left` to `right`
    // (CSS pixels), or null when none does.
    topOver(left: number, right: number): number | null {
        const tops = Object.values(this.boxes)
            .filter((box) => box.left < right && box.right > left)
            .map((box) => box.top);
        return tops.length ? Math.min(...tops) : null;
    }
}

export const floats = new Floats();

// Reports where the element is drawn under `name` while it is in the document: again when its
// size changes, when its style or classes move it (the corner it keeps to, the height it rises
// to), and when the window is resized.
export function floatBox(node: HTMLElement, name: string) {
    const measure = () => {
        const box = node.getBoundingClientRect();
        floats.set(name, { top: box.top, left: box.left, right: box.right });
    };
    const sized = new ResizeObserver(measure);
    sized.observe(node);
    const moved = new MutationObserver(measure);
    moved.observe(node, { attributes: true, attributeFilter: ['style', 'class'] });
    window.addEventListener('resize', measure);
    measure();
    return {
        destroy() {
            sized.disconnect();
            moved.disconnect();
            window.removeEventListener('resize', measure);
            floats.set(name, null);
        }
    };
}
