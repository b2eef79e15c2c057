// The "Sync devices" settings section: the engine's state and the group's members as last
// read, the pairing code on show, the code being typed, and the section's actions. It lives
// while the Settings screen is open; `reset` forgets it when the screen closes.
import { errorText } from '$lib/bridge';
import { coreText } from '$lib/i18n/core-texts';
import type { SyncDevicesState, SyncGroupStatus } from '$lib/commands/sync-devices';
import { formatNumber, formatTime, joinParts } from '$lib/i18n/format';
import { translate, translateCount } from '$lib/i18n/i18n.svelte';
import type { TranslationKey } from '$lib/i18n/keys';
import { app, isDemoPlaylist } from './app.svelte';
import { syncApi, syncDevicesApi } from './library-api';
import { showError, toasts } from './toasts.svelte';

// Failures of the section's own actions stay longer than the usual toast.
const ACTION_TOAST_MS = 6000;
export const CODE_LENGTH = 6;

// The join refusals the sync service names, each with its own message.
const JOIN_ERRORS: Record<string, TranslationKey> = {
    SELF_PAIR: 'sync.err_self',
    ALREADY_SYNCED: 'sync.err_already',
    IS_PARENT: 'sync.err_parent',
    CODE_INVALID: 'sync.err_code',
    GROUP_GONE: 'sync.err_gone'
};

export function joinErrorText(error: unknown): string {
    const code = error && typeof error === 'object' && 'code' in error ? (error as { code: unknown }).code : null;
    const key = typeof code === 'string' && Object.hasOwn(JOIN_ERRORS, code) ? JOIN_ERRORS[code] : null;
    return key ? translate(key) : coreText(errorText(error));
}

// Codes are shown in capitals and the service knows them so: the field writes what is typed
// in capitals (ASCII letters only, so the length stays as typed).
export function pairingCodeInput(text: string): string {
    return text.replace(/[a-z]+/g, (letters) => letters.toUpperCase());
}

export function canJoin(input: string, working: boolean): boolean {
    return !working && input.trim().length === CODE_LENGTH;
}

// The card's title: who this device follows, or how many devices the group has.
export function groupTitle(state: SyncDevicesState, group: SyncGroupStatus | null): string {
    if (state.role === 'CHILD') {
        const name = group?.parent?.system_info || translate('sync.another_device');
        return translate('sync.child', { name });
    }
    const members = group?.members;
    return translateCount('sync.parent', Array.isArray(members) ? members.length : 1);
}

// The card's detail: the engine at work or its last pull, what waits to be sent, the last error.
export function groupDetail(state: SyncDevicesState): string {
    const work = state.busy
        ? translate('sync.working')
        : state.lastPullAt
          ? `${translate('sync.last')} ${formatTime(state.lastPullAt)}`
          : '';
    return joinParts([
        work,
        state.pending ? translateCount('sync.pending', state.pending, { n: formatNumber(state.pending) }) : '',
        state.lastError ? coreText(state.lastError) : ''
    ]);
}

// A time of the service as a local time or date; nothing for what cannot be read.
export function serviceTime(text: string | null | undefined, format: (time: number) => string): string {
    const time = typeof text === 'string' ? Date.parse(text) : NaN;
    return Number.isFinite(time) ? format(time) : '';
}

class SyncDevicesSection {
    state = $state.raw<SyncDevicesState | null>(null);
    group = $state.raw<SyncGroupStatus | null>(null);
    shownCode = $state.raw<{ code: string; expiresAt: string } | null>(null);
    #codeInput = $state('');
    confirmOpen = $state(false);
    working = $state(false);

    get codeInput(): string {
        return this.#codeInput;
    }
    set codeInput(text: string) {
        this.#codeInput = pairingCodeInput(text);
    }

    get inGroup(): boolean {
        return !!this.state?.inGroup;
    }

    async refresh() {
        try {
            const state = await syncDevicesApi.state();
            this.state = state;
            this.group = state.inGroup ? await syncDevicesApi.status() : null;
        } catch (error) {
            showError(error);
        }
    }

    async showCode() {
        if (this.working) return;
        this.working = true;
        try {
            const reply = await syncDevicesApi.code();
            this.shownCode = { code: reply.code, expiresAt: reply.expires_at };
            await this.refresh();
        } catch (error) {
            showError(error, ACTION_TOAST_MS);
        } finally {
            this.working = false;
        }
    }

    async join() {
        if (this.working) return;
        this.working = true;
        try {
            try {
                await syncDevicesApi.join(this.codeInput);
            } catch (error) {
                toasts.show(joinErrorText(error), 'error', ACTION_TOAST_MS);
                return;
            }
            this.confirmOpen = false;
            this.codeInput = '';
            // The group's playlists have replaced this device's: show them and load the one
            // in use at once, so its channels are there when its favourites arrive.
            try {
                await app.refreshPlaylists();
                await app.ensureActive();
                const active = app.active;
                if (active && !isDemoPlaylist(active)) await syncApi.start(active.id);
            } catch (error) {
                showError(error, ACTION_TOAST_MS);
            }
            toasts.show(translate('syncui.joined'), 'success', ACTION_TOAST_MS);
            await this.refresh();
        } finally {
            this.working = false;
        }
    }

    // Removes one member of the group, or this device from it (null: for a parent, the group ends).
    async unlink(memberId: string | null) {
        if (this.working) return;
        this.working = true;
        try {
            await syncDevicesApi.unlink(memberId);
            this.shownCode = null;
            await this.refresh();
            await app.refreshPlaylists();
        } catch (error) {
            showError(error, ACTION_TOAST_MS);
        } finally {
            this.working = false;
        }
    }

    async syncNow() {
        try {
            await syncDevicesApi.pull();
        } catch (error) {
            showError(error, ACTION_TOAST_MS);
        }
        await this.refresh();
    }

    reset() {
        this.state = null;
        this.group = null;
        this.shownCode = null;
        this.codeInput = '';
        this.confirmOpen = false;
    }
}

export const syncDevices = new SyncDevicesSection();
