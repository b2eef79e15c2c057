// The guide grid's layout: which blocks a channel row shows over the fetched time window
// (overlaps cut, equal starts resolved to the longer programme, gaps filled with "no
// information" placeholders split at the hours), where each block sits, and the window's
// time arithmetic. Pure: the screen passes the programmes, the window and the clock.
import type { Programme } from '$lib/commands/library';
import { dayDifference, localMidnight } from './catchup-days';

export const HOUR_MS = 3_600_000;
export const SLOT_MS = 1_800_000;

export interface GridBlock {
    id: number;
    channelTvgId: string;
    title: string;
    description: string | null;
    category: string | null;
    startTime: number;
    endTime: number;
    placeholder: boolean;
}

export const floorSlot = (t: number) => Math.floor(t / SLOT_MS) * SLOT_MS;

// The fetch window around a view of `hours` from `start`, widened to whole hours.
export function fetchWindow(start: number, hours: number): { from: number; to: number } {
    const end = start + hours * HOUR_MS;
    return {
        from: Math.floor((start - HOUR_MS) / HOUR_MS) * HOUR_MS,
        to: Math.ceil((end + HOUR_MS) / HOUR_MS) * HOUR_MS
    };
}

// Placeholders covering [from, to), split at every full hour.
export function gapBlocks(tvgId: string, from: number, to: number, title: string): GridBlock[] {
    const blocks: GridBlock[] = [];
    let at = from;
    while (at < to) {
        const next = Math.min(to, Math.floor(at / HOUR_MS) * HOUR_MS + HOUR_MS);
        blocks.push({
            id: -Math.floor(at / 60_000),
            channelTvgId: tvgId,
            title,
            description: '',
            category: '',
            startTime: at,
            endTime: next,
            placeholder: true
        });
        at = next;
    }
    return blocks;
}

// The blocks of one row. `programmes` undefined: still loading, nothing shown; a channel
// without tvg id passes an empty list.
export function rowBlocks(
    tvgId: string,
    programmes: readonly Programme[] | undefined,
    from: number,
    to: number,
    noInfo: string
): GridBlock[] {
    if (!programmes) return [];
    const sorted = [...programmes].sort(
        (a, b) => a.startTime - b.startTime || b.endTime - b.startTime - (a.endTime - a.startTime)
    );
    const blocks: GridBlock[] = [];
    let cursor = from;
    for (const p of sorted) {
        if (p.endTime <= cursor) continue;
        if (p.startTime >= to) break;
        let start = p.startTime;
        if (start < cursor && blocks.length > 0) {
            const last = blocks[blocks.length - 1];
            if (!last.placeholder && last.startTime < start) last.endTime = start;
            else start = cursor;
        } else if (start > cursor) {
            blocks.push(...gapBlocks(tvgId, cursor, start, noInfo));
        }
        blocks.push({
            id: p.id,
            channelTvgId: p.channelTvgId,
            title: p.title,
            description: p.description,
            category: p.category,
            startTime: start,
            endTime: p.endTime,
            placeholder: false
        });
        cursor = p.endTime;
    }
    if (cursor < to) blocks.push(...gapBlocks(tvgId, cursor, to, noInfo));
    return blocks;
}

export interface Geometry {
    left: number;
    width: number;
}

// Where a block sits in a view of `hours` from `windowStart`; null when it is not drawn.
export function blockGeometry(
    block: { startTime: number; endTime: number },
    windowStart: number,
    hours: number,
    pxPerHour: number,
    gap: number
): Geometry | null {
    const x = (t: number) => ((t - windowStart) / HOUR_MS) * pxPerHour;
    const left = Math.max(0, x(block.startTime));
    const right = Math.min(hours * pxPerHour, x(block.endTime));
    if (right - left <= 1) return null;
    // A gap of a minute is narrower than the space between blocks: a negative width would be
    // dropped by the style sheet, and the block would grow to its text over its neighbour.
    return { left, width: Math.max(0, right - left - gap) };
}

// Hours in view: the width after the channel column over 330 px, to the half hour, 2 to 8.
export function visibleHours(width: number, channelColumn: number, rem = 16): number {
    const hours = Math.round(((width - channelColumn) / ((330 * rem) / 16)) * 2) / 2;
    return Math.max(2, Math.min(8, hours));
}

export function channelColumnWidth(width: number, fraction = 0.24, rem = 16): number {
    return Math.round(Math.max(11 * rem, Math.min(30 * rem, width - 20 * rem, fraction * width)));
}

// The start of the window after a move by `hours` from `target`.
export function stepWindow(target: number, hours: number): number {
    return floorSlot(target + hours * HOUR_MS + 15 * 60_000);
}

// Adds horizontal wheel movement; moves half an hour once 60 px are reached.
export class WheelStepper {
    #sum = 0;
    #quietUntil = 0;

    // Answers -1, 0 or +1 half-hours.
    add(deltaPx: number, now: number): number {
        if (now < this.#quietUntil) return 0;
        this.#sum += deltaPx;
        if (Math.abs(this.#sum) < 60) return 0;
        const step = Math.sign(this.#sum);
        this.#sum = 0;
        this.#quietUntil = now + 180;
        return step;
    }
}

// The new window start after focus leaves `block` sideways.
export function windowForBlock(
    block: { startTime: number; endTime: number },
    windowStart: number,
    hours: number,
    direction: 'left' | 'right'
): number {
    const span = hours * HOUR_MS;
    if (direction === 'right')
        return floorSlot(
            Math.max(
                windowStart + SLOT_MS,
                Math.min(floorSlot(block.startTime), floorSlot(block.endTime - span + SLOT_MS))
            )
        );
    return floorSlot(
        Math.min(windowStart - SLOT_MS, Math.max(floorSlot(block.startTime), floorSlot(block.endTime - span)))
    );
}

// The block focus moves to when it leaves `block` sideways: the previous one (ending at or
// before its start) or the next one (starting at or after its end), else `block` itself.
export function sideBlock<T extends { startTime: number; endTime: number }>(
    blocks: readonly T[],
    block: T,
    direction: 'left' | 'right'
): T {
    if (direction === 'right') return blocks.find((b) => b.startTime >= block.endTime) ?? block;
    return blocks.findLast((b) => b.endTime <= block.startTime) ?? block;
}

// A move of the window glides over 240 ms, easing out; a jump of more than 12 hours is
// immediate.
export const MOVE_MS = 240;
const LONGEST_GLIDE_MS = 12 * HOUR_MS;

export function glidingStart(from: number, to: number, elapsedMs: number): number {
    if (Math.abs(to - from) > LONGEST_GLIDE_MS || elapsedMs >= MOVE_MS) return to;
    const rest = 1 - Math.max(0, elapsedMs) / MOVE_MS;
    return from + (to - from) * (1 - rest * rest * rest);
}

// The day picker's days: local midnights from three days before today to six days after.
export function pickerDays(now: number): number[] {
    return Array.from({ length: 10 }, (_, i) => {
        const day = new Date(now);
        day.setHours(0, 0, 0, 0);
        day.setDate(day.getDate() + i - 3);
        return day.getTime();
    });
}

// Today, tomorrow and yesterday have names of their own; null for the other days.
export function relativeDayKey(midnight: number, now: number): 'guide.today' | 'guide.tomorrow' | 'guide.yesterday' | null {
    const days = dayDifference(midnight, now);
    return days === 0 ? 'guide.today' : days === 1 ? 'guide.tomorrow' : days === -1 ? 'guide.yesterday' : null;
}

// The window start on a chosen day: the same time of day as now's half hour.
export function startOnDay(midnight: number, now: number): number {
    return midnight + (floorSlot(now) - localMidnight(now));
}

// The local midnight of the day the window shows.
export const viewDay = (windowStart: number) => localMidnight(windowStart + HOUR_MS);
