// Multi-view: up to six live channels at once, one native player per tile, each placed
// exactly on its tile. One tile has the sound. The tiles talk to the player commands
// directly; the main player is stopped while the view is open and plays a tile that is
// expanded to full screen.
import { errorText, invoke, listen } from '$lib/bridge';
import type { Bounds, PlayerEventPayload } from '$lib/commands/player';
import { translate } from '$lib/i18n/i18n.svelte';
import { isMac } from '$lib/theme/theme';
import { tick } from 'svelte';
import { player } from '../controller.svelte';
import { holes } from '../holes.svelte';
import type { PlayerChannel } from '../items';
import { LoadTie } from '../load-tie';
import {
    LOAD_WATCHDOG_LIVE_MS,
    MAX_RETRIES_LIVE,
    STALL_WATCHDOG_MS,
    endReconnectDelay,
    nextEndStreak,
    retryDelay
} from '../schedules';
import { DEFAULT_LAYOUT, SLOTS, layoutById, readMulti, readMultiAudio, writeMulti, writeMultiAudio } from './layouts';

export interface Slot {
    player: number | null;
    channel: PlayerChannel | null;
    buffering: boolean;
    reconnecting: boolean;
    // The failed channel is asked for again from its card: the card and its error stay, and
    // with them the buttons the focus is on, until the channel plays or fails again.
    retrying: boolean;
    error: string | null;
}

interface Recovery {
    retries: number;
    retryTimer: ReturnType<typeof setTimeout> | null;
    stallTimer: ReturnType<typeof setTimeout> | null;
    streak: number;
    lastEnd: number;
    loaded: boolean;
}

// Where a player goes before its tile has been laid out.
const FALLBACK: Bounds = { x: 0, y: 0, width: 320, height: 180 };

const emptySlot = (): Slot => ({
    player: null,
    channel: null,
    buffering: false,
    reconnecting: false,
    retrying: false,
    error: null
});
const freshRecovery = (): Recovery => ({
    retries: 0,
    retryTimer: null,
    stallTimer: null,
    streak: 0,
    lastEnd: -Infinity,
    loaded: false
});

const round = (value: number) => Math.floor(value + 0.5);

// The tile's content box in whole CSS pixels, and its inner corner radius.
export function tileRect(element: HTMLElement): { rect: Bounds; radius: number } {
    const box = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    const borderLeft = parseFloat(style.borderLeftWidth) || 0;
    const borderTop = parseFloat(style.borderTopWidth) || 0;
    const left = box.left + borderLeft;
    const top = box.top + borderTop;
    const x = round(left);
    const y = round(top);
    const rect = {
        x,
        y,
        width: round(left + element.clientWidth) - x,
        height: round(top + element.clientHeight) - y
    };
    const radius = Math.max(0, (parseFloat(style.borderTopLeftRadius) || 0) - borderLeft);
    return { rect, radius };
}

export class MultiView {
    layout = $state(DEFAULT_LAYOUT);
    slots = $state<Slot[]>(Array.from({ length: SLOTS }, emptySlot));
    active = $state(0);
    volume = $state(100);
    mute = $state(false);
    pickerTarget = $state<number | null>(null);
    restoreOffer = $state(false);
    // The picker's group choice lives only as long as the page.
    pickerGroup = $state<string | null>(null);

    tiles: (HTMLElement | null)[] = Array.from({ length: SLOTS }, () => null);
    #open = false;
    #session = 0;
    #recovery = new Map<number, Recovery>();
    // Per player: only the events of the load asked for last act on its tile; a late end,
    // failure or file loaded of the channel before (or of the one a refused load ended) does not.
    #loads = new Map<number, LoadTie>();
    #starting = new Set<number>();
    #audioWrites = new Map<string, Promise<void>>();
    #unlisten: (() => void) | null = null;
    #expanded: { channels: (PlayerChannel | null)[]; active: number; slot: number } | null = null;

    get count(): number {
        return layoutById(this.layout).tiles;
    }

    // ---- Route start and end ----

    async open() {
        if (this.#open) return;
        this.#open = true;
        const session = ++this.#session;
        if (player.now) await player.stop().catch(() => {});
        const unlisten = await listen('player://event', (event) => this.handle(event));
        if (!this.#open || session !== this.#session) {
            unlisten();
            return;
        }
        this.#unlisten = unlisten;
        const audio = readMultiAudio();
        this.volume = audio.volume;
        this.mute = audio.mute;
        const stored = readMulti();
        if (stored) this.layout = stored.layout;
        this.restoreOffer =
            this.slots.every((slot) => slot.channel === null) && !!stored?.channels.some((channel) => channel !== null);
    }

    async close() {
        if (!this.#open) return;
        this.#open = false;
        this.#session++;
        this.#unlisten?.();
        this.#unlisten = null;
        for (const recovery of this.#recovery.values()) this.#clearTimers(recovery);
        this.#recovery.clear();
        this.#loads.clear();
        const ids = this.slots.map((slot) => slot.player).filter((id): id is number => id !== null);
        this.slots = Array.from({ length: SLOTS }, emptySlot);
        this.pickerTarget = null;
        this.restoreOffer = false;
        holes.clearPrefix('multi:');
        await Promise.all(ids.map((id) => invoke('player_destroy', { id }).catch(() => {})));
    }

    async restoreLast() {
        const stored = readMulti();
        this.restoreOffer = false;
        if (!stored) return;
        this.slots = this.slots.map((slot, index) => ({ ...slot, channel: stored.channels[index] }));
        for (let index = 0; index < this.count; index++) {
            const channel = stored.channels[index];
            if (channel) await this.start(index, channel);
        }
        this.active = 0;
        this.applyAudio();
    }

    #store() {
        writeMulti({ layout: this.layout, channels: this.slots.map((slot) => slot.channel) });
    }

    // ---- Tiles and players ----

    #measure(index: number): { rect: Bounds; radius: number } | null {
        const element = this.tiles[index];
        return element ? tileRect(element) : null;
    }

    #radius(radius: number): number {
        return isMac() ? radius : 0;
    }

    async start(index: number, channel: PlayerChannel) {
        if (!this.#open || this.#starting.has(index)) return;
        // Screens set up anew are not to be replaced by the last ones.
        this.restoreOffer = false;
        this.#starting.add(index);
        const session = this.#session;
        // The tile shows its channel from the moment it is chosen: making its player may take
        // a while, and until then the tile would still offer to add a channel.
        const slot = this.slots[index];
        const before = slot.channel;
        if (slot.channel?.id !== channel.id) slot.retrying = false;
        slot.channel = channel;
        if (!slot.retrying) slot.error = null;
        slot.reconnecting = false;
        try {
            let id = slot.player;
            if (id === null) {
                const measured = this.#measure(index);
                const rect = measured?.rect ?? FALLBACK;
                let created: number;
                try {
                    created = await invoke('player_create', { bounds: rect });
                } catch (error) {
                    if (this.slots[index].channel?.id === channel.id && this.slots[index].player === null)
                        this.slots[index].channel = before;
                    throw error;
                }
                // Closed, replaced or given another channel meanwhile: the player is not wanted.
                const current = this.slots[index];
                const unwanted = current.player !== null || current.channel?.id !== channel.id;
                if (!this.#open || session !== this.#session || unwanted) {
                    await invoke('player_destroy', { id: created }).catch(() => {});
                    return;
                }
                id = created;
                this.slots[index].player = id;
                await invoke('player_set_bounds', {
                    id,
                    bounds: rect,
                    exact: true,
                    radius: this.#radius(measured?.radius ?? 0)
                });
                holes.setHole(`multi:${index}`, { ...rect, radius: measured?.radius ?? 0 });
            }
            const previous = this.#recovery.get(id);
            if (previous) this.#clearTimers(previous);
            this.#recovery.set(id, freshRecovery());
            this.#watch(id, LOAD_WATCHDOG_LIVE_MS);
            try {
                await this.#load(id, channel);
            } catch (error) {
                // A refused load (an address the core will not open) ended what the tile played
                // and stays refused: its text stands on the tile at once, and neither a retry nor
                // the ended stream's late reports (of a load before this one) may replace it.
                const recovery = this.#recovery.get(id);
                if (!recovery || this.slots[index].player !== id) return;
                this.#clearTimers(recovery);
                slot.error = errorText(error);
                slot.buffering = false;
                slot.reconnecting = false;
                slot.retrying = false;
                this.layoutPass();
                return;
            }
            this.applyAudio();
            await invoke('channel_touch', { id: channel.id }).catch(() => {});
        } finally {
            this.#starting.delete(index);
        }
    }

    // Every load of a tile's player goes through here, so that its events are told apart.
    #load(id: number, channel: PlayerChannel) {
        let tie = this.#loads.get(id);
        if (!tie) this.#loads.set(id, (tie = new LoadTie()));
        return tie.follow(invoke('player_load', { id, url: channel.streamUrl, options: { live: true } }));
    }

    // Places every shown tile's player on its tile and publishes the holes; a tile showing
    // an error gets no hole, so the page stays opaque there.
    layoutPass() {
        for (let index = 0; index < SLOTS; index++) {
            const slot = this.slots[index];
            const measured = slot.player !== null && index < this.count ? this.#measure(index) : null;
            holes.setHole(
                `multi:${index}`,
                measured && !slot.error ? { ...measured.rect, radius: measured.radius } : null
            );
            if (slot.player !== null && measured) {
                const id = slot.player;
                void invoke('player_set_visible', { id, visible: true }).catch(() => {});
                void invoke('player_set_bounds', {
                    id,
                    bounds: measured.rect,
                    exact: true,
                    radius: this.#radius(measured.radius)
                }).catch(() => {});
            }
        }
    }

    applyAudio() {
        this.slots.forEach((slot, index) => {
            if (slot.player === null) return;
            this.#setAudio(slot.player, 'volume', this.volume);
            this.#setAudio(slot.player, 'mute', this.mute || index !== this.active);
        });
    }

    // The core runs property writes side by side, so a write sent while an earlier one of the
    // same property is still on its way could be overtaken by it (the sound left on a tile
    // that is no longer active): each player's writes of one property go out one at a time.
    #setAudio(id: number, name: 'volume' | 'mute', value: number | boolean) {
        const key = `${id}:${name}`;
        const previous = this.#audioWrites.get(key) ?? Promise.resolve();
        const write = previous
            .then(async () => {
                await invoke('player_set_property', { id, name, value });
            })
            .catch(() => {});
        this.#audioWrites.set(key, write);
        void write.then(() => {
            if (this.#audioWrites.get(key) === write) this.#audioWrites.delete(key);
        });
    }

    async #destroySlotPlayer(index: number) {
        const id = this.slots[index].player;
        if (id === null) return;
        const recovery = this.#recovery.get(id);
        if (recovery) this.#clearTimers(recovery);
        this.#recovery.delete(id);
        this.#loads.delete(id);
        this.slots[index].player = null;
        this.slots[index].buffering = false;
        this.slots[index].reconnecting = false;
        this.slots[index].retrying = false;
        holes.setHole(`multi:${index}`, null);
        await invoke('player_destroy', { id }).catch(() => {});
    }

    // ---- Events and recovery ----

    handle(event: PlayerEventPayload) {
        const tie = this.#loads.get(event.player);
        if (tie) tie.take(event, (taken) => this.#tileEvent(taken));
        else this.#tileEvent(event);
    }

    // An event of the load a tile's player was asked for last.
    #tileEvent(event: PlayerEventPayload) {
        const index = this.slots.findIndex((slot) => slot.player === event.player);
        if (index < 0) return;
        const id = event.player;
        const recovery = this.#recovery.get(id);
        const slot = this.slots[index];
        if (event.type === 'property-change' && event.name === 'paused-for-cache') {
            slot.buffering = !!event.value;
            if (recovery?.loaded) this.#watch(id, event.value ? STALL_WATCHDOG_MS : null);
        } else if (
            (event.type === 'property-change' && event.name === 'eof-reached' && event.value === true) ||
            (event.type === 'end-file' && event.reason === 'eof')
        ) {
            this.recover(index, 'end');
        } else if (event.type === 'end-file' && event.reason === 'error') {
            this.#watch(id, null);
            this.recover(index, 'error', event.error ?? null);
        } else if (event.type === 'file-loaded') {
            if (recovery) {
                recovery.retries = 0;
                recovery.loaded = true;
            }
            this.#watch(id, null);
            slot.error = null;
            slot.reconnecting = false;
            slot.retrying = false;
            this.layoutPass();
        }
    }

    #watch(id: number, ms: number | null) {
        const recovery = this.#recovery.get(id);
        if (!recovery) return;
        if (recovery.stallTimer !== null) clearTimeout(recovery.stallTimer);
        recovery.stallTimer = null;
        if (ms === null) return;
        recovery.stallTimer = setTimeout(() => {
            recovery.stallTimer = null;
            const index = this.slots.findIndex((slot) => slot.player === id);
            if (index >= 0) this.recover(index, 'stall');
        }, ms);
    }

    #clearTimers(recovery: Recovery) {
        if (recovery.retryTimer !== null) clearTimeout(recovery.retryTimer);
        if (recovery.stallTimer !== null) clearTimeout(recovery.stallTimer);
        recovery.retryTimer = recovery.stallTimer = null;
    }

    recover(index: number, kind: 'end' | 'stall' | 'error', errorText: string | null = null) {
        const slot = this.slots[index];
        const id = slot.player;
        const channel = slot.channel;
        if (!this.#open || id === null || !channel) return;
        const recovery = this.#recovery.get(id);
        if (!recovery) return;
        let delay: number;
        if (kind === 'end') {
            if (recovery.retryTimer !== null) return;
            const now = Date.now();
            recovery.streak = nextEndStreak(recovery.streak, recovery.lastEnd, now);
            recovery.lastEnd = now;
            delay = endReconnectDelay(recovery.streak);
        } else {
            // As in the full player: a channel that never opened gets one quick second try
            // after a failure and none after a load that never answered, so that a refused
            // connection or a missing address is told within moments.
            const spent = recovery.loaded
                ? recovery.retries >= MAX_RETRIES_LIVE
                : kind === 'stall' || recovery.retries > 0;
            if (spent) {
                slot.error =
                    errorText || (kind === 'stall' ? translate('player.not_responding') : translate('player.error'));
                slot.buffering = false;
                slot.reconnecting = false;
                slot.retrying = false;
                this.layoutPass();
                return;
            }
            delay = retryDelay(true, recovery.retries);
            recovery.retries += 1;
        }
        slot.reconnecting = true;
        if (!slot.retrying) slot.error = null;
        if (recovery.retryTimer !== null) clearTimeout(recovery.retryTimer);
        recovery.retryTimer = setTimeout(() => {
            recovery.retryTimer = null;
            const current = this.slots[index];
            if (current.player !== id || current.channel?.id !== channel.id) return;
            this.#watch(id, LOAD_WATCHDOG_LIVE_MS);
            void this.#load(id, channel).catch(() => {});
        }, delay);
    }

    // ---- Audio and keys ----

    setActive(index: number) {
        this.active = index;
        this.applyAudio();
    }

    // Keys 1 to 6 give the sound to that tile when it shows a channel; M mutes all. While a
    // tile is expanded the keys are the main player's.
    key(key: string): boolean {
        if (this.#expanded) return false;
        if (/^[1-6]$/.test(key)) {
            const index = Number(key) - 1;
            if (index < this.count && this.slots[index].channel) this.setActive(index);
            return true;
        }
        if (key === 'm' || key === 'M') {
            this.setMute(!this.mute);
            return true;
        }
        return false;
    }

    setVolume(level: number) {
        this.volume = Math.max(0, Math.min(150, Math.round(level)));
        if (this.volume > 0) this.mute = false;
        writeMultiAudio({ volume: this.volume, mute: this.mute });
        this.applyAudio();
    }

    setMute(mute: boolean) {
        this.mute = mute;
        writeMultiAudio({ volume: this.volume, mute: this.mute });
        this.applyAudio();
    }

    // ---- Layouts and tile actions ----

    async setLayout(id: string) {
        this.layout = layoutById(id).id;
        await tick();
        const count = this.count;
        for (let index = count; index < SLOTS; index++) await this.#destroySlotPlayer(index);
        for (let index = 0; index < count; index++) {
            const slot = this.slots[index];
            if (slot.channel && slot.player === null) await this.start(index, slot.channel);
        }
        if (this.active >= count) this.active = 0;
        this.applyAudio();
        requestAnimationFrame(() => this.layoutPass());
        this.#store();
    }

    async choose(channel: PlayerChannel) {
        const target = this.pickerTarget;
        if (target === null) return;
        const hadChannel = this.slots.some((slot, index) => index < this.count && slot.channel !== null);
        await this.start(target, channel);
        if (!hadChannel) this.setActive(target);
        this.#store();
        let next: number | null = null;
        for (let step = 1; step < this.count; step++) {
            const index = (target + step) % this.count;
            if (!this.slots[index].channel) {
                next = index;
                break;
            }
        }
        this.pickerTarget = next;
    }

    async closeTile(index: number) {
        await this.#destroySlotPlayer(index);
        this.slots[index] = emptySlot();
        if (this.active === index) {
            const first = this.slots.findIndex((slot, at) => at < this.count && slot.channel !== null);
            this.active = first >= 0 ? first : 0;
            this.applyAudio();
        }
        this.#store();
    }

    makeMain(index: number) {
        if (index === 0) return;
        const slots = [...this.slots];
        [slots[0], slots[index]] = [slots[index], slots[0]];
        this.slots = slots;
        if (this.active === index) this.active = 0;
        else if (this.active === 0) this.active = index;
        this.layoutPass();
        this.applyAudio();
        this.#store();
    }

    async retry(index: number) {
        const slot = this.slots[index];
        if (!slot.channel) return;
        slot.retrying = !!slot.error;
        await this.start(index, slot.channel);
    }

    async expand(index: number) {
        const channel = this.slots[index].channel;
        if (!channel) return;
        this.#store();
        this.#expanded = { channels: this.slots.map((slot) => slot.channel), active: this.active, slot: index };
        for (let at = 0; at < SLOTS; at++) await this.#destroySlotPlayer(at);
        holes.clearPrefix('multi:');
        await player.playChannel(channel, 'fullscreen', 'keep');
        player.backHandler = () => void this.#back();
    }

    async #back() {
        const expanded = this.#expanded;
        this.#expanded = null;
        if (!expanded) return;
        const channels = [...expanded.channels];
        const now = player.now;
        if (now?.kind === 'live' && !now.catchup) channels[expanded.slot] = now.channel;
        await player.stop().catch(() => {});
        this.slots = channels.map((channel) => ({ ...emptySlot(), channel }));
        await tick();
        for (let index = 0; index < this.count; index++) {
            const channel = channels[index];
            if (!channel) continue;
            try {
                await this.start(index, channel);
            } catch {
                break;
            }
        }
        this.active = channels[expanded.active] ? expanded.active : expanded.slot;
        this.applyAudio();
        this.#store();
        this.layoutPass();
    }
}

export const multi = new MultiView();
