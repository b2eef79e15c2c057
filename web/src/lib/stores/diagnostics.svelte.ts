// The crash notice: at start the page asks for the crash reports written since the newest it
// has announced (setting `lastCrashSeen`, Unix seconds) and shows one notice for all of them.
import { invoke } from '$lib/bridge';

const LAST_SEEN_KEY = 'lastCrashSeen';

class DiagnosticsStore {
    crashNoticeShown = $state(false);

    // Runs once per start. Every failure ends it silently: a notice missed now is shown at a
    // later start, since `lastCrashSeen` moves only after the notice has been shown.
    async checkCrashes() {
        try {
            const seen = await invoke('settings_get', { key: LAST_SEEN_KEY });
            // Anything but null goes as stored: the core refuses a value that is not an integer.
            const reports = await invoke('diag_crashes', { lastSeen: (seen ?? 0) as number });
            if (!reports.length) return;
            this.crashNoticeShown = true;
            await invoke('settings_set', { key: LAST_SEEN_KEY, value: reports[reports.length - 1].time });
        } catch {
            // Not reported: the notice is a courtesy, and the core may lack the command.
        }
    }

    dismissCrashNotice() {
        this.crashNoticeShown = false;
    }

    // A folder that cannot be opened shows nothing more: the user sees that it did not open.
    async openLogs() {
        await invoke('diag_open_logs').catch(() => {});
    }
}

export const diagnostics = new DiagnosticsStore();
