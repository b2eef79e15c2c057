// The live categories of a playlist as the screens list them (All, Favourites, History,
// then the visible groups in the user's order), and the channel query each entry stands for.
import type { ChannelQuery, ChannelSort } from '$lib/commands/library';
import { translate } from '$lib/i18n/i18n.svelte';
import { app, isAdultName } from '$lib/stores/app.svelte';
import { channelsApi, settingsApi } from '$lib/stores/library-api';

export const FAVORITES_KEY = '__fav';
export const HISTORY_KEY = '__recent';
const HISTORY_LIMIT = 60;
const UNORDERED = 1e9;

export interface LiveGroup {
    key: string | null;
    name: string;
    count: number;
    special?: 'fav' | 'recent';
}

export interface LiveContext {
    playlistId: number;
    hidden: string[];
    order: string[];
}

export interface LiveQueryOptions {
    search?: string;
    sort?: ChannelSort;
    offset?: number;
    limit?: number;
}

// Lower case without accents, so a filter for cafe finds Café.
export function foldText(text: string): string {
    return text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

// Names in `order` first, in its order; the rest after them as they came.
export function orderByNames<T>(items: T[], order: string[], nameOf: (item: T) => string): T[] {
    if (!order.length) return items;
    const position = new Map(order.map((name, index) => [name, index]));
    return items
        .map((item, index) => ({ item, index, at: position.get(nameOf(item)) ?? UNORDERED }))
        .sort((a, b) => a.at - b.at || a.index - b.index)
        .map(({ item }) => item);
}

export function liveContext(): LiveContext | null {
    if (app.activeId === null) return null;
    return { playlistId: app.activeId, hidden: app.hiddenGroups('live'), order: app.categoryOrder('live') };
}

export async function liveContextFor(playlistId: number | null): Promise<LiveContext | null> {
    if (playlistId === null) return null;
    if (playlistId === app.activeId) return liveContext();
    let prefs: Record<string, unknown> = {};
    try {
        prefs = (await settingsApi.prefsAll(playlistId)) ?? {};
    } catch {
        // Read as a playlist without preferences.
    }
    const names = (value: unknown) => (Array.isArray(value) ? value.filter((v) => typeof v === 'string') : []);
    return { playlistId, hidden: names(prefs.hidden_live_categories), order: names(prefs.live_category_order) };
}

export async function loadLiveGroups(context: LiveContext | null = liveContext()): Promise<LiveGroup[]> {
    if (!context) return [];
    const groups = await channelsApi.groups(context.playlistId);
    const names = groups.map((group) => group.name);
    const isActive = context.playlistId === app.activeId;
    let hidden: string[];
    if (isActive) {
        app.rememberGroups('live', names);
        hidden = app.hiddenGroups('live');
    } else {
        hidden = context.hidden;
        if (!app.settings.showAdult)
            hidden = [...hidden, ...names.filter((name) => isAdultName(name) && !hidden.includes(name))];
        context.hidden = hidden;
    }
    const kept = orderByNames(
        groups.filter((group) => !hidden.includes(group.name)),
        context.order,
        (group) => group.name
    );
    // All counts what its list shows: the channels of the groups listed here, not those of
    // hidden groups (whose channels the All query leaves out).
    const all = kept.reduce((sum, group) => sum + group.count, 0);
    return [
        { key: null, name: translate('live.all'), count: all },
        { key: FAVORITES_KEY, name: translate('live.favorites'), count: 0, special: 'fav' },
        { key: HISTORY_KEY, name: translate('common.history'), count: 0, special: 'recent' },
        ...kept.map((group) => ({ key: group.name, name: group.name || '—', count: group.count }))
    ];
}

export function liveGroupLabel(group: LiveGroup): string {
    if (group.key === null) return translate('live.all');
    if (group.special === 'fav') return translate('live.favorites');
    if (group.special === 'recent') return translate('common.history');
    return group.name;
}

export function liveChannelQuery(
    group: LiveGroup,
    options: LiveQueryOptions,
    context: LiveContext | null = null
): ChannelQuery | null {
    const other = context && context.playlistId !== app.activeId ? context : null;
    const playlistId = other?.playlistId ?? app.activeId;
    if (playlistId === null) return null;
    const real = group.key !== null && !group.special;
    const search = options.search?.trim();
    return {
        playlistId,
        group: real ? group.key : null,
        favoritesOnly: group.special === 'fav',
        recentOnly: group.special === 'recent',
        search: search ? search : null,
        sort: group.special === 'recent' ? 'recent' : (options.sort ?? 'default'),
        offset: options.offset ?? 0,
        limit: options.limit ?? 0,
        hiddenGroups: group.key === null ? (other ? other.hidden : app.hiddenGroups('live')) : []
    };
}

export async function countLiveChannels(group: LiveGroup, query: ChannelQuery): Promise<number> {
    const count = await channelsApi.countQuery(query);
    return group.special === 'recent' ? Math.min(HISTORY_LIMIT, count) : count;
}
