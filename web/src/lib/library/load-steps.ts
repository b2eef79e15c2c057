// The steps of a playlist load as the screen and the loading panel show them: which steps a
// playlist's load has, where each stands in a progress state, the bar's percentage and the
// caption under it.
import type { Json } from '$lib/commands/json';
import type { SyncProgress } from '$lib/commands/library';
import type { TranslationKey } from '$lib/i18n/keys';

export type StepId = 'connect' | 'live' | 'vod' | 'series' | 'download' | 'parse' | 'save';
export type StepStatus = 'done' | 'now' | 'todo';

export const STEP_LABELS: Record<StepId, TranslationKey> = {
    connect: 'syncui.step_connect',
    live: 'syncui.step_live',
    vod: 'syncui.step_vod',
    series: 'syncui.step_series',
    download: 'syncui.step_download',
    parse: 'syncui.step_parse',
    save: 'syncui.step_save'
};

export function stepsOf(playlist: { type?: Json; liveOnly?: Json } | null | undefined): StepId[] {
    if (playlist?.type === 'XTREAM') return playlist.liveOnly ? ['connect', 'live'] : ['connect', 'live', 'vod', 'series'];
    return ['download', 'parse', 'save'];
}

const listed = (value: Json | undefined, step: StepId) => Array.isArray(value) && value.includes(step);

export function stepStatus(state: SyncProgress, step: StepId): StepStatus {
    if (listed(state.finished, step)) return 'done';
    if (listed(state.running, step)) return 'now';
    return 'todo';
}

export function percentOf(state: SyncProgress, steps: StepId[]): number {
    let sum = 0;
    for (const step of steps) {
        const status = stepStatus(state, step);
        if (status === 'done') sum += 1;
        else if (status === 'now') {
            const progress = state.progress;
            sum += step === 'parse' && typeof progress === 'number' && progress >= 0 ? progress : 1 / 3;
        }
    }
    // Halves go up.
    return Math.floor((sum / Math.max(1, steps.length)) * 100 + 0.5);
}

// The label keys of the caption: the running steps, else the first one still to come.
export function captionKeys(state: SyncProgress, steps: StepId[]): TranslationKey[] {
    const now = steps.filter((step) => stepStatus(state, step) === 'now');
    if (now.length) return now.map((step) => STEP_LABELS[step]);
    const next = steps.find((step) => stepStatus(state, step) === 'todo');
    return next ? [STEP_LABELS[next]] : [];
}

// What a phase that says it is retrying tells after its first "→" ("Retrying (2/3)..."),
// else null.
export function retryText(phase: Json | undefined): string | null {
    if (typeof phase !== 'string' || !/retrying/i.test(phase)) return null;
    return phase.slice(phase.indexOf('→') + 1).trimStart();
}
