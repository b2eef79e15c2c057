// The style editor's pending changes: sliders and colour pickers change a pending style that
// the editor shows at once and stores 400 ms after the last input (or at once on the
// control's final change); choices and presets store at once. Leaving stores what is pending.
import type { SubStyle } from '$lib/settings/defaults';
import { presetStyle, type PresetId } from './sub-style';

export const PENDING_STORE_MS = 400;

export class StyleEditor {
    pending = $state.raw<SubStyle | null>(null);
    #timer: ReturnType<typeof setTimeout> | null = null;

    // `stored` reads the settings' style; `store` saves a whole new style.
    constructor(
        private stored: () => SubStyle,
        private store: (style: SubStyle) => unknown
    ) {}

    get style(): SubStyle {
        return this.pending ?? this.stored();
    }

    // A slider or colour moved: shown now, stored once the input rests.
    slide(change: Partial<SubStyle>) {
        this.pending = { ...this.style, ...change };
        this.#clearTimer();
        this.#timer = setTimeout(() => this.flush(), PENDING_STORE_MS);
    }

    // The control's final change: stored at once.
    settle(change: Partial<SubStyle>) {
        this.pending = { ...this.style, ...change };
        this.flush();
    }

    // A select or check box: the current style with the one change, stored at once.
    set(change: Partial<SubStyle>) {
        this.#save({ ...this.style, ...change });
    }

    // Every field replaced by the preset's.
    choosePreset(id: PresetId) {
        this.#save(presetStyle(id));
    }

    flush() {
        this.#clearTimer();
        if (this.pending) this.#save(this.pending);
    }

    #save(style: SubStyle) {
        this.#clearTimer();
        this.pending = null;
        void this.store(style);
    }

    #clearTimer() {
        if (this.#timer !== null) clearTimeout(this.#timer);
        this.#timer = null;
    }
}
