// Commands of the diagnostics the page calls: the crash reports written since a time, and
// the log folder opened in the desktop's file manager.

// One crash report. `time` is Unix seconds, the number in the report's file name.
export interface CrashReportInfo {
    file: string;
    time: number;
    summary: string;
}

export interface DiagnosticsCommands {
    diag_crashes: { args: { lastSeen: number }; answer: CrashReportInfo[] };
    diag_open_logs: { args: undefined; answer: null };
}
