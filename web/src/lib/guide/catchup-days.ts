// The catch-up dialog's days: the entries that have started, grouped by local day, newest
// day first, each day's programmes oldest first.
import type { CatchupEntry } from '$lib/commands/library';

export interface CatchupDay {
    midnight: number;
    entries: CatchupEntry[];
}

export const localMidnight = (time: number) => new Date(time).setHours(0, 0, 0, 0);

export function catchupDays(entries: readonly CatchupEntry[], now: number): CatchupDay[] {
    const byDay = new Map<number, CatchupEntry[]>();
    for (const entry of entries) {
        if (entry.start > now) continue;
        const day = localMidnight(entry.start);
        const list = byDay.get(day) ?? [];
        list.push(entry);
        byDay.set(day, list);
    }
    return [...byDay.entries()]
        .sort((a, b) => b[0] - a[0])
        .map(([midnight, list]) => ({ midnight, entries: list.sort((a, b) => a.start - b.start) }));
}

// Days from `now`'s day to `day`: 0 today, -1 yesterday (to the nearest whole day).
export function dayDifference(day: number, now: number): number {
    return Math.round((day - localMidnight(now)) / 86_400_000);
}
