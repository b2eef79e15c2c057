// Where native video must show through the page, and where the page must stay opaque over
// it. Holes (the mini player, the inline preview, multi-view tiles) make the page's layers
// transparent through a CSS mask; covers (dialogs) are painted back inside any hole of the
// layer that draws them.
import { on } from 'svelte/events';

export interface HoleRect {
    x: number;
    y: number;
    width: number;
    height: number;
    radius: number;
}

type RectMap = Record<string, HoleRect>;

const sameRect = (a: HoleRect, b: HoleRect) =>
    a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height && a.radius === b.radius;

// The map with the key set or removed; the same map when nothing changes, so that the masks
// (each a page-sized image drawn again) are not rebuilt for a rectangle measured twice.
function put(map: RectMap, key: string, rect: HoleRect | null | undefined): RectMap {
    const present = key in map;
    if (!rect || rect.width <= 0 || rect.height <= 0) {
        if (!present) return map;
        const next = { ...map };
        delete next[key];
        return next;
    }
    if (present && sameRect(map[key], rect)) return map;
    return { ...map, [key]: rect };
}

class HolesStore {
    extra = $state.raw<RectMap>({});
    covers = $state.raw<RectMap>({});
    // The player's own holes (mini or inline rectangle), kept by the overlay.
    own = $state.raw<HoleRect[]>([]);
    #nextCover = 0;
    // The element each cover measures, where its action gave one.
    #coverOwners = new Map<string, Element>();

    get holes(): HoleRect[] {
        return [...this.own, ...Object.values(this.extra)];
    }

    setHole(key: string, rect: HoleRect | null | undefined) {
        this.extra = put(this.extra, key, rect);
    }

    clearPrefix(prefix: string) {
        this.extra = Object.fromEntries(Object.entries(this.extra).filter(([key]) => !key.startsWith(prefix)));
    }

    newCoverKey(): string {
        return `cover:${++this.#nextCover}`;
    }

    setCover(key: string, rect: HoleRect | null | undefined, owner?: Element) {
        if (owner && rect) this.#coverOwners.set(key, owner);
        else if (!rect) this.#coverOwners.delete(key);
        this.covers = put(this.covers, key, rect);
    }

    // The covers a masked layer must paint back: those drawn inside it. A dialog moved to the
    // top of the document lies over the masked layers and paints itself; drawing their masks
    // again (page-sized images) for it would change nothing on screen.
    coversInside(layer: Element): HoleRect[] {
        return Object.entries(this.covers)
            .filter(([key]) => {
                const owner = this.#coverOwners.get(key);
                return !owner || layer.contains(owner);
            })
            .map(([, rect]) => rect);
    }
}

export const holes = new HolesStore();

const round = (value: number) => Math.floor(value + 0.5);
const one = (value: number) => value.toFixed(1);

// The mask of an element at (left, top) of size w × h: white shows the element, black
// rectangles are the holes, white rectangles the covers painted back over them.
export function maskSvg(
    box: { left: number; top: number; width: number; height: number },
    holeRects: HoleRect[],
    coverRects: HoleRect[]
): string {
    const w = Math.max(1, round(box.width));
    const h = Math.max(1, round(box.height));
    // Each rectangle is cut to the element: WebKit drops the whole mask when a shape
    // reaches outside the image.
    const rect = (r: HoleRect, fill: string) => {
        const x = Math.max(0, r.x - box.left);
        const y = Math.max(0, r.y - box.top);
        const width = Math.min(w, r.x - box.left + r.width) - x;
        const height = Math.min(h, r.y - box.top + r.height) - y;
        if (width <= 0 || height <= 0) return '';
        return `<rect x="${one(x)}" y="${one(y)}" width="${one(width)}" height="${one(height)}" rx="${one(r.radius)}" fill="${fill}"/>`;
    };
    return (
        `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}">` +
        `<mask id="m"><rect width="${w}" height="${h}" fill="white"/>` +
        holeRects.map((r) => rect(r, 'black')).join('') +
        coverRects.map((r) => rect(r, 'white')).join('') +
        `</mask><rect width="${w}" height="${h}" fill="black" mask="url(#m)"/></svg>`
    );
}

// Svelte action: keeps the element's `video-hole` class and its mask image up to date.
// A new mask is decoded before it replaces the old one: WebKit draws a masked element not
// at all until its mask image is ready, and the page would flash see-through.
export function videoHole(element: HTMLElement) {
    let latest = 0;
    let wanted = '';
    const apply = () => {
        const holeRects = holes.holes;
        if (holeRects.length === 0) {
            ++latest;
            wanted = '';
            element.classList.remove('video-hole');
            return;
        }
        const box = element.getBoundingClientRect();
        const svg = maskSvg(box, holeRects, holes.coversInside(element));
        // The same mask shown or on its way: nothing to draw again.
        if (svg === wanted) return;
        wanted = svg;
        const ticket = ++latest;
        const data = `data:image/svg+xml,${encodeURIComponent(svg)}`;
        const show = () => {
            if (ticket !== latest) return;
            element.style.setProperty('--hole-img', `url("${data}")`);
            element.classList.add('video-hole');
        };
        const image = new Image();
        image.src = data;
        if (typeof image.decode === 'function') image.decode().then(show, show);
        else show();
    };
    const stopEffect = $effect.root(() => {
        $effect(apply);
    });
    const observer = new ResizeObserver(apply);
    observer.observe(element);
    const stops = [
        on(window, 'resize', apply),
        on(element, 'transitionend', (event) => {
            if (event.target === element) apply();
        })
    ];
    return {
        destroy() {
            stopEffect();
            observer.disconnect();
            for (const stop of stops) stop();
            element.classList.remove('video-hole');
        }
    };
}

// Svelte action: registers the element's box as a cover while `enabled` (dialogs stay
// opaque over the video).
export function cover(element: HTMLElement, enabled: boolean = true) {
    const key = holes.newCoverKey();
    let on_ = enabled;
    let alive = true;
    let waiting = false;
    // An element that an ancestor's animation still moves (a tile growing in, the content sliding
    // when the page turns to the other direction) is measured again once those have ended.
    const afterMoves = () => {
        if (waiting) return;
        const moving = (document.getAnimations?.() ?? []).filter((animation) => {
            const target = animation.effect instanceof KeyframeEffect ? animation.effect.target : null;
            return (
                animation.playState === 'running' &&
                !!target?.contains(element) &&
                animation.effect?.getComputedTiming().endTime !== Infinity
            );
        });
        if (!moving.length) return;
        waiting = true;
        void Promise.allSettled(moving.map((animation) => animation.finished)).then(() => {
            waiting = false;
            if (alive) measure();
        });
    };
    const measure = () => {
        if (!on_) {
            holes.setCover(key, null);
            return;
        }
        const box = element.getBoundingClientRect();
        const radius = parseFloat(getComputedStyle(element).borderTopLeftRadius) || 0;
        holes.setCover(key, { x: box.left, y: box.top, width: box.width, height: box.height, radius }, element);
        afterMoves();
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    // A parent that narrows (a scroll bar showing beside it) moves an element that stands at its
    // end, or at its start in a right-to-left page, without resizing it.
    if (element.parentElement) observer.observe(element.parentElement);
    // An ancestor that slides (the content when the page turns to the other direction) moves
    // the element without resizing it: measured again whenever a transition or an animation ends.
    const stops = [
        on(window, 'resize', measure),
        on(document, 'animationend', measure),
        on(document, 'transitionend', measure)
    ];
    return {
        update(next: boolean = true) {
            on_ = next;
            measure();
        },
        destroy() {
            alive = false;
            observer.disconnect();
            for (const stop of stops) stop();
            holes.setCover(key, null);
        }
    };
}
