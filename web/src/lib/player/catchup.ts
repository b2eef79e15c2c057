// The catch-up timeline: a catch-up address plays from a programme position (`offset`), and
// the stream's own clock is turned into programme time. Pure, so the rules can be checked
// without a player.
import { CATCHUP_MARGIN_MS } from './schedules';

export interface CatchupWindow {
    channelId: number;
    start: number;
    end: number;
    // The programme position, in seconds, at which the current address begins.
    offset: number;
}

export interface Timeline {
    base: number | null;
    seekRaw: number | null;
    raw: number;
}

// Takes one `time-pos` value: our own seek that arrived is done; any other jump (a provider
// splice, a reconnect) moves the base so the programme time shown does not jump with it.
export function advanceTimeline(line: Timeline, value: number, offset: number): { line: Timeline; time: number } {
    let { base, seekRaw } = line;
    if (base === null) {
        base = value;
    } else if (seekRaw !== null && Math.abs(value - seekRaw) <= 3) {
        seekRaw = null;
    } else {
        const jump = value - line.raw;
        if (jump > 5 || jump < -2) base += jump;
    }
    return { line: { base, seekRaw, raw: value }, time: offset + (value - base) };
}

// The start (ms) to ask a link for at a programme position: never before the programme, and
// never later than a minute before its end or before now.
export function linkStart(cu: CatchupWindow, seconds: number, now: number): number {
    const latest = Math.min(cu.end, now) - CATCHUP_MARGIN_MS;
    return Math.round(Math.max(cu.start, Math.min(cu.start + seconds * 1000, latest)));
}

export function latestLinkStart(cu: CatchupWindow, now: number): number {
    return Math.min(cu.end, now) - CATCHUP_MARGIN_MS;
}

// Whether a seek by `step` seconds can stay inside the loaded stream: short steps forward
// within what is buffered, and back by less than 10 s.
export function seeksInside(step: number, buffered: number): boolean {
    return step <= 30 && step > -10 && step <= buffered - 1;
}
