// The guide sources of the playlist in use, for the settings: the list and coverage as last
// loaded, and the changes made there (default source, fill gaps, add, remove, update), each
// followed by a reload and, where it changes what the guide holds, by an import.
import type { EpgSource, GuideCoverage } from '$lib/commands/library';
import { hasSourceAddress, isSourceAddress } from '$lib/guide/sources';
import { translate } from '$lib/i18n/i18n.svelte';
import { app } from './app.svelte';
import { epgApi } from './library-api';
import { showError, toasts } from './toasts.svelte';

const ERROR_MS = 6_000;

const fail = (error: unknown) => showError(error, ERROR_MS);

class GuideSourcesStore {
    sources = $state.raw<EpgSource[]>([]);
    coverage = $state.raw<GuideCoverage | null>(null);
    #ticket = 0;

    get fillGaps(): boolean {
        return this.coverage?.fillGaps ?? false;
    }

    // Whether the guide of this playlist is being imported now.
    importing(playlistId: number | null): boolean {
        return playlistId !== null && app.epg.status === 'syncing' && app.epg.playlistId === playlistId;
    }

    // Both lists replaced together; an answer for a playlist no longer in use is dropped.
    async load(playlistId: number | null) {
        const ticket = ++this.#ticket;
        if (playlistId === null) {
            this.sources = [];
            this.coverage = null;
            return;
        }
        try {
            const [sources, coverage] = await Promise.all([epgApi.sources(playlistId), epgApi.coverage(playlistId)]);
            if (ticket !== this.#ticket) return;
            this.sources = sources;
            this.coverage = coverage;
        } catch (error) {
            if (ticket === this.#ticket) fail(error);
        }
    }

    async update(playlistId: number) {
        try {
            await epgApi.import(playlistId);
        } catch (error) {
            fail(error);
        }
    }

    async makeDefault(playlistId: number, source: EpgSource) {
        if (source.selected) return;
        try {
            await epgApi.selectSource(playlistId, source.id);
        } catch (error) {
            return fail(error);
        }
        await this.load(playlistId);
        await this.update(playlistId);
    }

    async setFillGaps(playlistId: number, on: boolean) {
        try {
            await app.setPref('epg_fill_gaps', on);
        } catch (error) {
            return fail(error);
        }
        await this.load(playlistId);
        if (on) await this.update(playlistId);
    }

    // True when the address was added (the field is then emptied).
    async add(playlistId: number, text: string): Promise<boolean> {
        const url = text.trim();
        if (!isSourceAddress(url)) {
            fail(translate('guide.bad_url'));
            return false;
        }
        if (hasSourceAddress(this.sources, url)) {
            fail(translate('guide.duplicate'));
            return false;
        }
        try {
            await epgApi.addSource(playlistId, translate('guide.custom_name'), url);
        } catch (error) {
            fail(error);
            return false;
        }
        toasts.show(translate('guide.added'), 'success');
        await this.load(playlistId);
        if (this.sources.length === 1 || this.fillGaps) await this.update(playlistId);
        return true;
    }

    async remove(playlistId: number, source: EpgSource) {
        try {
            await epgApi.deleteSource(source.id);
        } catch (error) {
            return fail(error);
        }
        await this.load(playlistId);
        if (source.selected || this.fillGaps) await this.update(playlistId);
    }
}

export const guideSources = new GuideSourcesStore();
