// Sizes of resizable panes, as fractions of their parent: live while a divider is dragged,
// else stored in the settings (`paneSizes`), else the screen's default.
import { settings } from '$lib/stores/settings.svelte';

class Panes {
    live = $state<Record<string, number>>({});

    size(id: string, fallback: number): number {
        return this.live[id] ?? settings.current.paneSizes?.[id] ?? fallback;
    }

    // The pane's CSS width: never below `min` rem, never above `max` rem nor so wide that
    // less than `keep` (rem, or a CSS length such as "var(--w-groups) - 18rem") stays for
    // the rest.
    widthCss(id: string, fallback: number, min: number, max: number, keep?: number | string): string {
        const percent = `${(this.size(id, fallback) * 100).toFixed(3)}%`;
        const reserve = typeof keep === 'number' ? `${keep}rem` : keep;
        const upper = reserve === undefined ? `${max}rem` : `min(${max}rem, 100% - ${reserve})`;
        return `clamp(${min}rem, ${percent}, ${upper})`;
    }

    store(id: string) {
        const size = this.live[id];
        if (size === undefined) return;
        delete this.live[id];
        void settings.updateSettings({ paneSizes: { ...settings.current.paneSizes, [id]: size } });
    }

    reset(id: string) {
        delete this.live[id];
        const { [id]: _dropped, ...rest } = settings.current.paneSizes ?? {};
        void settings.updateSettings({ paneSizes: rest });
    }
}

export const panes = new Panes();
