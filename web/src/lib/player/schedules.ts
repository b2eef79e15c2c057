// The controller's timing rules: how long a load may take, when a failed or ended stream is
// tried again, and when a start position is worth seeking to. Pure, so the schedules can be
// checked without timers.

export const LOAD_WATCHDOG_LIVE_MS = 15000;
export const LOAD_WATCHDOG_VOD_MS = 25000;
export const STALL_WATCHDOG_MS = 20000;
export const MAX_RETRIES_LIVE = 5;
export const MAX_RETRIES_VOD = 3;
export const LIVE_END_WINDOW_MS = 15000;
export const PROGRESS_PERIOD_MS = 10000;
export const RESUME_THRESHOLD_S = 5;
export const OSD_MS = 1200;
export const CATCHUP_MARGIN_MS = 60000;
export const CATCHUP_SEEK_DEBOUNCE_MS = 250;

// Delay before retry number `retries` + 1 of a failed load.
export function retryDelay(live: boolean, retries: number): number {
    return live ? Math.min(1000 * 2 ** retries, 10000) : 2000 * 2 ** retries;
}

export function maxRetries(live: boolean): number {
    return live ? MAX_RETRIES_LIVE : MAX_RETRIES_VOD;
}

// Ends of a live stream that follow each other within the window make a streak; the first
// end reconnects at once, later ones wait longer, up to `capMs`.
export function nextEndStreak(streak: number, lastEndAt: number, now: number): number {
    return now - lastEndAt < LIVE_END_WINDOW_MS ? streak + 1 : 0;
}

export function endReconnectDelay(streak: number, capMs = 30000): number {
    return streak === 0 ? 0 : Math.min(1000 * 2 ** streak, capMs);
}

// The position to seek to once the file has loaded, or null: short starts are not worth a seek.
export function resumePoint(start: number | null | undefined): number | null {
    return typeof start === 'number' && start > RESUME_THRESHOLD_S ? start : null;
}

// The address libmpv is given for a live load: with the HLS stream format chosen, a ".ts"
// address is asked for as ".m3u8".
export function nativeAddress(url: string, live: boolean, streamFormat: string): string {
    return live && streamFormat === 'm3u8' && url.endsWith('.ts') ? url.slice(0, -3) + '.m3u8' : url;
}
