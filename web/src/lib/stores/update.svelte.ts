// The update offer: checked at once and every three hours, shown in the update dialog unless
// the user postponed that version less than three days ago. A critical offer stops what plays
// and cannot be put off. The core installs nothing itself (`canInstall` is false): the
// dialog then sends the user to the release's page.
import { errorText, invoke } from '$lib/bridge';
import type { UpdateInfo } from '$lib/commands/account';
import type { Json } from '$lib/commands/json';
import { accountApi, settingsApi } from './library-api';
import { player } from './player.svelte';
import { showError } from './toasts.svelte';

export const CHECK_INTERVAL_MS = 10_800_000;
export const DISMISS_MS = 259_200_000;
const DISMISS_KEY = 'dismissedUpdate';
const UNOPENED_MS = 10_000;

export type UpdatePhase = 'idle' | 'download' | 'verify' | 'install' | 'error';
const STAGES: UpdatePhase[] = ['download', 'verify', 'install'];

export interface Dismissal {
    version: string;
    at: number;
}

// The stored postponement: a plain text is a version postponed at time 0.
export function dismissalOf(value: Json | undefined): Dismissal | null {
    if (typeof value === 'string') return { version: value, at: 0 };
    if (value && typeof value === 'object' && !Array.isArray(value)) {
        const { version, at } = value;
        if (typeof version === 'string' && typeof at === 'number') return { version, at };
    }
    return null;
}

export function isPostponed(record: Dismissal | null, version: string, now: number): boolean {
    return !!record && record.version === version && now - record.at <= DISMISS_MS;
}

class UpdateStore {
    info = $state.raw<UpdateInfo | null>(null);
    open = $state(false);
    phase = $state<UpdatePhase>('idle');
    received = $state(0);
    total = $state<number | null>(null);
    error = $state('');
    checking = $state(false);

    #timer: ReturnType<typeof setInterval> | null = null;
    #listening = false;

    get installing(): boolean {
        return STAGES.includes(this.phase);
    }

    // Checks now and then every three hours; later calls do nothing.
    start() {
        if (this.#timer !== null) return;
        this.#timer = setInterval(() => void this.check(), CHECK_INTERVAL_MS);
        void this.check();
    }

    stop() {
        if (this.#timer !== null) clearInterval(this.#timer);
        this.#timer = null;
    }

    // The answer of the check, or null when it failed (nothing is shown then); while a check
    // or an install runs, the last offer as it is.
    async check(manual = false): Promise<UpdateInfo | null> {
        if (this.checking || this.installing) return this.info;
        this.checking = true;
        try {
            const info = await accountApi.updateCheck();
            this.info = info;
            if (!info.available) return info;
            if (info.critical) await this.show();
            else if (manual) this.open = true;
            else {
                const stored = await settingsApi.get(DISMISS_KEY).catch(() => null);
                if (!isPostponed(dismissalOf(stored), info.version, Date.now())) this.open = true;
            }
            return info;
        } catch {
            return null;
        } finally {
            this.checking = false;
        }
    }

    // A critical update is not watched over: what plays stops first.
    async show() {
        if (this.info?.critical && player.now !== null) await player.stop().catch(() => {});
        this.open = true;
    }

    async later() {
        const info = this.info;
        if (!info || info.critical) return;
        this.open = false;
        await settingsApi.set(DISMISS_KEY, { version: info.version, at: Date.now() }).catch(() => {});
    }

    async install() {
        if (!this.info?.canInstall || this.installing) return;
        if (!this.#listening) {
            this.#listening = true;
            await accountApi.onUpdateProgress((progress) => {
                if (STAGES.includes(progress.stage as UpdatePhase)) this.phase = progress.stage as UpdatePhase;
                this.received = typeof progress.received === 'number' ? progress.received : 0;
                this.total = typeof progress.total === 'number' ? progress.total : null;
            });
        }
        this.error = '';
        this.phase = 'download';
        this.received = 0;
        this.total = null;
        try {
            await accountApi.updateInstall();
            this.phase = 'install';
        } catch (error) {
            this.error = errorText(error);
            this.phase = 'error';
        }
    }

    // The release's page in the system's browser. When the system cannot open it, the
    // address stays on screen long enough to be copied into a browser by hand.
    openDownload() {
        const url = this.info?.url;
        if (url) invoke('open_external', { url }).catch((error) => showError(error, UNOPENED_MS, url));
    }
}

export const update = new UpdateStore();
