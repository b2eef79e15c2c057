// Times and values as the player's controls show them.
import { formatNumber } from '$lib/i18n/format';
import { translate } from '$lib/i18n/i18n.svelte';

// 75 → "1:15", 3725 → "1:02:05".
export function formatClock(seconds: number): string {
    const total = Math.max(0, Math.floor(seconds));
    const h = Math.floor(total / 3600);
    const m = Math.floor((total % 3600) / 60);
    const s = String(total % 60).padStart(2, '0');
    return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

// "+0.5 s", "-1.25 s" style delays: a sign for positive values, one decimal for whole
// tenths, else two without a trailing zero; number and unit in the page language.
export function formatDelay(seconds: number): string {
    const rounded = Math.round(seconds * 100) / 100;
    const digits = Math.abs(rounded * 10 - Math.round(rounded * 10)) < 1e-9 ? 1 : 2;
    return translate('player.seconds', { n: formatNumber(rounded, { digits, sign: 'exceptZero' }) });
}

// The flash of a subtitle delay step: "Subtitle delay +0.5 s", a sign also for 0, one decimal.
export function subDelayFlash(seconds: number): string {
    // Adding 0 turns -0 into 0, which takes the plus sign.
    const value = translate('player.seconds', { n: formatNumber(seconds + 0, { digits: 1, sign: 'always' }) });
    return `${translate('player.sub_delay')} ${value}`;
}

// A seek step as its button names it: "-10 s", "+10 s".
export function seekText(seconds: number): string {
    return translate('player.seconds', { n: formatNumber(seconds, { sign: 'always' }) });
}

// The speed steps the < and > keys move through.
export const SPEEDS = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2];

export function stepSpeed(current: number, direction: 1 | -1): number {
    let index = SPEEDS.findIndex((speed) => speed >= current - 0.001);
    if (index < 0) index = 3;
    return SPEEDS[Math.max(0, Math.min(SPEEDS.length - 1, index + direction))];
}

export function sleepText(sleepAt: number | 'end' | null, now: number): string {
    if (sleepAt === null) return translate('player.off');
    if (sleepAt === 'end') return translate('player.sleep_end');
    return translate('player.sleep_left', { n: Math.max(1, Math.ceil((sleepAt - now) / 60000)) });
}
