// Online subtitles and subtitle files: the subtitle commands, the player's subtitle
// services, the subtitle panel of the player's Subtitles menu and the account block of the
// settings. The core keeps the account, the files and the saved choices; this only asks.
import { errorText, invoke } from '$lib/bridge';
import type { OsStatus, SubtitleHit, SubtitlePick, SubtitleTarget } from '$lib/commands/subtitles';
import { translate, translateCount } from '$lib/i18n/i18n.svelte';
import { player } from '$lib/player/controller.svelte';
import { registerPlaybackServices } from '$lib/player/services';
import { hitTitle, searchLanguage, searchTarget } from '$lib/subtitles/hits';
import { subPosition, subStyleProperties } from '$lib/subtitles/sub-style';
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

// The property names of the running libmpv, asked once: they cannot change while the program
// runs, and an older libmpv lacks some that the style sets. Null until an answer came.
let mpvProperties: Set<string> | null = null;

async function playerProperties(id: number): Promise<Set<string> | null> {
    if (mpvProperties) return mpvProperties;
    const list = await invoke('player_get_property', { id, name: 'property-list' }).catch(() => null);
    if (Array.isArray(list)) mpvProperties = new Set(list.map(String));
    return mpvProperties;
}

// How far up the picture the player's bars reach while they show, in percent.
let barsLift = 0;
// The subtitle position last sent, and the chain that sends one after another: libmpv sets
// properties on the core's pool, so two sent at once could land the wrong way round.
let positionSent: number | null = null;
let positioning: Promise<void> = Promise.resolve();

export function resetPlayerStyleForTesting() {
    mpvProperties = null;
    barsLift = 0;
    positionSent = null;
    positioning = Promise.resolve();
}

// Sends the subtitle position that the style and the bars ask for now, after any sent before.
function sendPosition(force = false): Promise<void> {
    positioning = positioning.then(async () => {
        const id = player.id;
        const position = subPosition(settings.current.subStyle, barsLift);
        if (id === null || (position === positionSent && !force)) return;
        positionSent = position;
        await invoke('player_set_property', { id, name: 'sub-pos', value: position }).catch(() => {
            positionSent = null;
        });
    });
    return positioning;
}

// Sets the subtitle look of the settings on the main player, property by property; one that
// fails does not stop the others.
export async function applySubStyle() {
    if (player.id === null) return;
    const known = await playerProperties(player.id);
    const target = { has: known ? (name: string) => known.has(name) : undefined, lift: barsLift };
    for (const [name, value] of subStyleProperties(settings.current.subStyle, target)) {
        const id = player.id;
        if (id === null) return;
        if (name === 'sub-pos') await sendPosition(true);
        else await invoke('player_set_property', { id, name, value }).catch(() => {});
    }
}

// Keeps the subtitles above the player's bars while they show (percent of the picture's
// height they cover; 0 once they hide), and back at the style's height after.
export function liftSubtitles(percent: number): Promise<void> {
    barsLift = Math.round(Math.max(0, percent));
    return sendPosition();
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
            else player.flash(translateCount('os.remaining', answer.remaining));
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
