// The Playlists screen's work: opening a playlist (loading it first when needed), adding,
// editing, refreshing and deleting one, importing a file for the form, and testing an
// Xtream login.
import { errorText, invoke } from '$lib/bridge';
import { coreText } from '$lib/i18n/core-texts';
import type { Json } from '$lib/commands/json';
import { formatFullDate } from '$lib/i18n/format';
import { translate, translateCount } from '$lib/i18n/i18n.svelte';
import { formProblems, playlistRecord, testValues, type PlaylistFields } from '$lib/library/playlist-form';
import { playlistFileDialog } from '$lib/shell/file-dialog';
import { app, type Playlist } from './app.svelte';
import { accountApi, syncApi } from './library-api';
import { showError, toasts } from './toasts.svelte';

const LONG_ERROR_MS = 6000;
const QUEUED_MS = 5000;


const longError = (error: unknown) => toasts.show(coreText(errorText(error)), 'error', LONG_ERROR_MS);

// The open add or edit form: `id` is null for a new playlist; `pin` is the PIN typed,
// `removePin` whether "Remove the PIN" is ticked and `checked` whether a save was tried (the
// form marks its wrong fields from then on, as they are typed).
export interface PlaylistForm {
    id: number | null;
    fields: PlaylistFields;
    pin: string;
    removePin: boolean;
    checked: boolean;
}

class PlaylistsScreen {
    saving = $state(false);
    testing = $state(false);
    testResult = $state.raw<{ ok: boolean; text: string } | null>(null);

    loadRunning(): boolean {
        return app.sync.status === 'syncing';
    }

    // Opens a loaded playlist; loads one that is not, or queues it behind the running load.
    async open(playlist: Playlist, navigate: (path: string) => void) {
        if (app.isLoaded(playlist)) {
            if (app.openAfterLoad === playlist.id) app.openAfterLoad = null;
            await app.setActive(playlist.id);
            navigate('/');
            return;
        }
        app.openAfterLoad = playlist.id;
        if (this.loadRunning()) {
            if (app.sync.playlistId === playlist.id) app.showLoading += 1;
            else toasts.show(translate('playlists.load_queued', { name: playlist.name }), 'info', QUEUED_MS);
            return;
        }
        await app.startLoad(playlist.id);
    }

    // Fetches the device record, which brings in what the web panel added, changed or removed;
    // the list is read again once it has been applied. A failure changes nothing.
    async refreshAccount() {
        try {
            await accountApi.refresh();
        } catch {
            return;
        }
        await app.refreshPlaylists().catch(() => {});
    }

    async refresh(playlist: Playlist) {
        await this.refreshAccount();
        if (!app.playlists.some((item) => item.id === playlist.id)) return;
        try {
            if (!(await syncApi.start(playlist.id))) toasts.show(translate('playlists.update_running'));
        } catch (error) {
            longError(error);
        }
    }

    // Saves the form through the web panel; true when it was saved (the load then starts and the
    // panel shows it), false without sending anything while a field is wrong. Once the new
    // playlist is stored the form edits it, so that saving again after a later step failed (its
    // PIN, say) does not add it twice.
    async save(form: PlaylistForm): Promise<boolean> {
        const fields = form.fields;
        if (this.saving) return false;
        const pin = form.removePin ? '' : form.pin;
        // The form marks what is wrong beside each field.
        if (formProblems(fields, pin).length) return false;
        this.saving = true;
        try {
            const record = playlistRecord(fields);
            let playlistId: number;
            // The load state last seen before adding: a state of the new playlist's own load can
            // only come after it (an id may be one a deleted playlist had).
            let stateBefore: typeof app.sync | null = null;
            if (form.id === null) {
                stateBefore = app.sync;
                playlistId = await accountApi.playlistAdd(record, null);
                form.id = playlistId;
                if (pin) {
                    await accountApi.pinSet(playlistId, pin);
                    fields.hasPin = true;
                    form.pin = '';
                    app.unlock(playlistId, pin);
                }
                await app.refreshPlaylists();
                await app.setActive(playlistId);
            } else {
                playlistId = form.id;
                const remembered = app.pinOf(playlistId);
                await accountApi.playlistUpdate(playlistId, record, remembered);
                if (pin || form.removePin) {
                    await accountApi.pinSet(playlistId, pin, remembered);
                    if (pin) app.unlock(playlistId, pin);
                }
                await app.refreshPlaylists();
            }
            // A new playlist that became the active one is already being loaded by the store;
            // starting it again once that load has ended would load it twice.
            if (stateBefore && app.sync !== stateBefore && app.sync.playlistId === playlistId) return true;
            try {
                await syncApi.start(playlistId);
            } catch (error) {
                showError(error);
            }
            return true;
        } catch (error) {
            longError(error);
            return false;
        } finally {
            this.saving = false;
        }
    }

    // Checks a PIN typed into the prompt; true unlocks the playlist with it. A failed check
    // says why and counts as a wrong PIN.
    async verifyPin(playlist: Playlist, pin: string): Promise<boolean> {
        let valid: boolean;
        try {
            valid = (await accountApi.pinVerify(playlist.id, pin)) === true;
        } catch (error) {
            showError(error);
            return false;
        }
        if (valid) app.unlock(playlist.id, pin);
        return valid;
    }

    // Deletes a playlist; true when it is gone.
    async remove(playlist: Playlist): Promise<boolean> {
        try {
            await accountApi.playlistDelete(playlist.id);
        } catch (error) {
            longError(error);
            return false;
        }
        await app.refreshPlaylists().catch(showError);
        return true;
    }

    // The address of the imported copy of a chosen playlist file, or null.
    async chooseFile(): Promise<string | null> {
        try {
            const path = await invoke('plugin:dialog|open', { options: playlistFileDialog() });
            if (typeof path !== 'string') return null;
            return await invoke('playlist_import_file', { path });
        } catch (error) {
            showError(error);
            return null;
        }
    }

    async testLogin(fields: PlaylistFields) {
        this.testing = true;
        this.testResult = null;
        try {
            const answer = await invoke('xtream_test', {
                server: fields.xtreamServer ?? '',
                username: fields.xtreamUsername ?? '',
                password: fields.xtreamPassword ?? ''
            });
            const values = testValues(answer, formatFullDate);
            this.testResult = { ok: true, text: translateCount('playlists.test_ok', Number(values.n), values) };
        } catch (error) {
            this.testResult = { ok: false, text: errorText(error) };
        } finally {
            this.testing = false;
        }
    }
}

export const playlistsScreen = new PlaylistsScreen();
