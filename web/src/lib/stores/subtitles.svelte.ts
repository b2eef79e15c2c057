// Online subtitles and subtitle files: the subtitle commands, the player's subtitle
// services, the subtitle panel of the player's Subtitles menu and the account block of the
// settings. The core keeps the account, the files and the saved choices; this only asks.
import { errorText, invoke } from '$lib/bridge';
import type { OsStatus, SubtitleHit, SubtitlePick, SubtitleTarget } from '$lib/commands/subtitles';
import { translate } from '$lib/i18n/i18n.svelte';
import { player } from '$lib/player/controller.svelte';
import { registerPlaybackServices } from '$lib/player/services';
import { hitTitle, searchLanguage, searchTarget } from '$lib/subtitles/hits';
import { subStyleProperties } from '$lib/subtitles/sub-style';
import { settings } from './settings.svelte';

export const subtitlesApi = {
    status: () => invoke('opensubs_status'),
    refresh: () => invoke('opensubs_refresh'),
    login: (username: string, password: string) => invoke('opensubs_login', { username, password }),
    logout: () => invoke('opensubs_logout'),
    search: (target: SubtitleTarget) => invoke('opensubs_search', { target }),
    download: (pick: SubtitlePick) => invoke('opensubs_download', { pick }),
    saved: (content: string) => invoke('opensubs_saved', { content }),
    setOffset: (content: string, offset: number) => invoke('opensubs_set_offset', { content, offset }),
    forget: (content: string) => invoke('opensubs_forget', { content }),
    prepare: (path: string) => invoke('subtitle_prepare', { path }),
    // The service's web site for the sign-up link; empty when the build names none.
    webHost: async () => {
        const value = await invoke('settings_get', { key: 'opensubtitles_web_host' });
        return typeof value === 'string' ? value.trim() : '';
    }
};

// Sets the subtitle look of the settings on the main player, property by property; one that
// fails does not stop the others.
export async function applySubStyle() {
    for (const [name, value] of subStyleProperties(settings.current.subStyle)) {
        const id = player.id;
        if (id === null) return;
        await invoke('player_set_property', { id, name, value }).catch(() => {});
    }
}

export function registerSubtitleServices() {
    registerPlaybackServices({
        subtitlePrepare: (path) => subtitlesApi.prepare(path),
        subtitleOffset: (content, offset) => subtitlesApi.setOffset(content, offset),
        savedSubtitle: (content) => subtitlesApi.saved(content),
        restoreSubtitle: () => player.restoreSavedSub(),
        applySubStyle
    });
}

// The sign-in form and the status shared by the panel and the settings' account block.
export class OsAccountForm {
    status = $state.raw<OsStatus | null>(null);
    username = $state('');
    password = $state('');
    busy = $state(false);
    error = $state('');

    get canSignIn(): boolean {
        return !this.busy && this.username.trim() !== '' && this.password !== '';
    }

    // True when the sign-in worked; the password field is emptied then, the name stays.
    async signIn(): Promise<boolean> {
        if (!this.canSignIn) return false;
        this.busy = true;
        this.error = '';
        try {
            this.status = await subtitlesApi.login(this.username, this.password);
            this.password = '';
            return true;
        } catch (error) {
            this.error = errorText(error);
            return false;
        } finally {
            this.busy = false;
        }
    }

    async signOut() {
        try {
            this.status = await subtitlesApi.logout();
        } catch {
            // The account stays as shown.
        }
    }
}

// The settings' account block: read each time the section is shown, with the quota asked of
// the service when someone is signed in.
export class OsAccountState extends OsAccountForm {
    webHost = $state('');
    // False until the first status read has answered or failed: until then the block shows
    // neither the sign-in form nor the missing service.
    read = $state(false);

    async load() {
        void subtitlesApi
            .webHost()
            .then((host) => (this.webHost = host))
            .catch(() => {});
        try {
            this.status = await subtitlesApi.status();
        } catch {
            this.status = null;
            return;
        } finally {
            this.read = true;
        }
        if (!this.status?.username) return;
        try {
            this.status = await subtitlesApi.refresh();
        } catch {
            // The status read first stays.
        }
    }

    openSignUp() {
        if (!this.webHost) return;
        void invoke('open_external', { url: `https://${this.webHost}/en/users/sign_up` }).catch(() => {});
    }
}

export type PanelPage = 'search' | 'signin';

// The subtitle panel: one per opening of the panel.
export class SubtitlePanelState extends OsAccountForm {
    page = $state<PanelPage>('search');
    hits = $state.raw<SubtitleHit[]>([]);
    loading = $state(false);
    searched = $state(false);
    note = $state('');
    downloading = $state<number | null>(null);
    #search = 0;

    // Called when the menu closes after a download.
    onclose: () => void = () => {};

    get language(): string {
        return searchLanguage(settings.current);
    }

    get notConfigured(): boolean {
        return this.status !== null && !this.status.configured;
    }

    async open(page: PanelPage = 'search') {
        this.page = page;
        try {
            this.status = await subtitlesApi.status();
        } catch {
            this.status = null;
        }
        if (this.page === 'search' && this.status?.configured) await this.search();
    }

    async chooseLanguage(code: string) {
        await settings.updateSettings({ osLang: code }).catch(() => {});
        await this.search();
    }

    async search() {
        const target = searchTarget(player.now, this.language, player.fps, player.height);
        if (!target) return;
        const ticket = ++this.#search;
        this.hits = [];
        this.error = '';
        this.note = '';
        this.loading = true;
        try {
            const hits = await subtitlesApi.search(target);
            if (ticket !== this.#search) return;
            this.hits = hits;
            if (hits.length === 0) this.note = translate('os.none');
        } catch (error) {
            if (ticket === this.#search) this.error = errorText(error);
        } finally {
            if (ticket === this.#search) {
                this.loading = false;
                this.searched = true;
            }
        }
    }

    async pick(hit: SubtitleHit) {
        const content = player.contentKey;
        if (!content || this.downloading !== null) return;
        this.downloading = hit.fileId;
        this.error = '';
        try {
            const answer = await subtitlesApi.download({
                content,
                fileId: hit.fileId,
                fileName: hit.fileName ?? null,
                language: hit.language,
                label: hitTitle(hit)
            });
            const saved = answer.saved;
            await player.addDownloadedSub(saved.path, saved.label, saved.language, saved.offset);
            if (answer.cached) player.flash(translate('os.using_downloaded'));
            else if (answer.remaining === null) player.flash(translate('os.loaded'));
            else player.flash(translate('os.remaining', { n: answer.remaining }));
            const status = this.status;
            if (status?.user && answer.remaining !== null)
                this.status = { ...status, user: { ...status.user, remainingDownloads: answer.remaining } };
            this.onclose();
        } catch (error) {
            this.error = errorText(error);
        } finally {
            this.downloading = null;
        }
    }

    async signInAndSearch() {
        if (!(await this.signIn())) return;
        this.page = 'search';
        await this.search();
    }
}
