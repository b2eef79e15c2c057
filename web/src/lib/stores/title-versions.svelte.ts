// The versions of one title in the playlist (the same film or series once per language,
// quality or release), and the picker that lets the user choose one of them.
import { invoke } from '$lib/bridge';
import type { MetaKind, TitleVariant } from '$lib/commands/meta';
import { resumeSeconds } from '$lib/meta/title-rules';
import { play } from '$lib/player/play';
import { app } from './app.svelte';
import { settings } from './settings.svelte';

export interface VersionPicker {
    kind: MetaKind;
    id: number;
    list: TitleVariant[];
    // Opened from a details page: choosing the title already shown only closes the picker.
    replace: boolean;
}

const routeOf = (kind: MetaKind, id: number) => `${kind === 'movie' ? '/movies' : '/series'}/${id}`;
const hiddenOf = (kind: MetaKind) => app.hiddenGroups(kind === 'movie' ? 'vod' : 'series');

// The tags a language prefers, in upper case.
export function preferredTags(language: string): string[] {
    const own = (language || '').toUpperCase();
    if (own === 'DE') return ['DE', 'GE', 'GER'];
    if (own === 'EN') return ['EN', 'UK', 'US'];
    return own ? [own] : [];
}

// The chosen tag first, then the interface language's tags, then English, then any other
// tag, then none; within a class by tag, then by id.
export function sortVariants(list: TitleVariant[], versionTag: string | null, language: string): TitleVariant[] {
    const preferred = preferredTags(language);
    const classOf = (variant: TitleVariant) => {
        const tag = variant.tag;
        if (versionTag && tag === versionTag) return 0;
        if (!tag) return 4;
        if (preferred.includes(tag)) return 1;
        return tag === 'EN' ? 2 : 3;
    };
    return [...list].sort(
        (a, b) => classOf(a) - classOf(b) || (a.tag ?? '').localeCompare(b.tag ?? '') || a.id - b.id
    );
}

class TitleVersions {
    picker = $state.raw<VersionPicker | null>(null);
    // Set by the root layout: goes to an address, replacing the history entry when asked.
    navigate: (path: string, replace: boolean) => void = () => {};

    list(kind: MetaKind, id: number): Promise<TitleVariant[]> {
        return invoke('title_variants', { kind, id, hidden: hiddenOf(kind) });
    }

    // Builds the playlist's title index ahead of the first choice; fire and forget.
    warm(kind: MetaKind) {
        const playlistId = app.activeId;
        if (playlistId === null) return;
        invoke('title_variants_warm', { kind, playlistId, hidden: hiddenOf(kind) }).catch(() => {});
    }

    #sorted(list: TitleVariant[]) {
        return sortVariants(list, settings.current.versionTag ?? null, settings.current.language);
    }

    // Opens a title: its details page, or the picker when it has several versions and the
    // settings ask for a choice.
    async open(kind: MetaKind, id: number) {
        if (!settings.current.askVersion) {
            this.navigate(routeOf(kind, id), false);
            return;
        }
        const list = await this.list(kind, id).catch(() => [] as TitleVariant[]);
        if (list.length > 1) this.picker = { kind, id, list: this.#sorted(list), replace: false };
        else this.navigate(routeOf(kind, id), false);
    }

    show(kind: MetaKind, id: number, list: TitleVariant[]) {
        this.picker = { kind, id, list: this.#sorted(list), replace: true };
    }

    close() {
        this.picker = null;
    }

    #rememberTag(variant: TitleVariant) {
        if (variant.tag) void settings.updateSettings({ versionTag: variant.tag }).catch(() => {});
    }

    choose(variant: TitleVariant) {
        const picker = this.picker;
        this.picker = null;
        if (!picker) return;
        this.#rememberTag(variant);
        if (picker.replace && variant.id === picker.id) return;
        this.navigate(routeOf(picker.kind, variant.id), picker.replace);
    }

    // Plays a film's version at once, resuming where it was left.
    async playMovie(variant: TitleVariant) {
        this.picker = null;
        this.#rememberTag(variant);
        const movie = await invoke('vod_get', { id: variant.id }).catch(() => null);
        if (!movie) return;
        const entry = await invoke('watch_resume_vod', { vodId: movie.id }).catch(() => null);
        await play({ vod: movie, start: resumeSeconds(entry) });
    }
}

export const titleVersions = new TitleVersions();
