// Commands of recordings: the list, adding one (now or for a guide window), stopping and
// deleting; the core says "recordings://changed" whenever a row changes. The wrappers below
// are the only way the page calls them.
import { invoke, listen } from '$lib/bridge';

export type RecordingState = 'SCHEDULED' | 'RECORDING' | 'COMPLETED' | 'STOPPED' | 'FAILED';

// One row, as the core answers it (every key present; absent values are null).
export interface RecordingRow {
    id: number;
    channelId: number | null;
    channelName: string;
    logoUrl: string | null;
    streamUrl: string;
    title: string | null;
    filePath: string;
    state: RecordingState;
    scheduledStart: number | null;
    scheduledEnd: number | null;
    startedAt: number | null;
    stoppedAt: number | null;
    sizeBytes: number;
    error: string | null;
}

// A recording to add: without `start` it records now; without `end` it runs until stopped.
// Times are Unix milliseconds.
export interface NewRecording {
    channelId?: number | null;
    channelName: string;
    logoUrl?: string | null;
    streamUrl: string;
    title?: string | null;
    start?: number | null;
    end?: number | null;
}

export interface RecordingsCommands {
    recordings_list: { args: undefined; answer: RecordingRow[] };
    recording_add: { args: { rec: NewRecording }; answer: number };
    recording_stop: { args: { id: number }; answer: null };
    recording_delete: { args: { id: number; deleteFile: boolean }; answer: null };
}

// Newest first.
export function recordingsList(): Promise<RecordingRow[]> {
    return invoke('recordings_list');
}

// Answers the new recording's id.
export function recordingAdd(rec: NewRecording): Promise<number> {
    return invoke('recording_add', { rec });
}

export function recordingStop(id: number): Promise<null> {
    return invoke('recording_stop', { id });
}

export function recordingDelete(id: number, deleteFile: boolean): Promise<null> {
    return invoke('recording_delete', { id, deleteFile });
}

// Calls `handler` whenever a recording was added, changed or removed; resolves with the
// function that stops listening.
export function onRecordingsChanged(handler: () => void): Promise<() => void> {
    return listen('recordings://changed', () => handler());
}
