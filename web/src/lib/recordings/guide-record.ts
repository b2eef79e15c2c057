// The guide's record control: which recording belongs to a programme of a channel, and the
// window a new recording of a programme gets (a minute early, two minutes late, so that a
// programme that starts or ends off its announced time is still recorded whole). Pure.
import type { NewRecording, RecordingRow } from '$lib/commands/recordings';

const MINUTE = 60_000;
export const LEAD_MS = MINUTE;
export const TAIL_MS = 2 * MINUTE;

export interface GuideProgramme {
    // Negative for the guide's gap fillers.
    id: number;
    title: string;
    startTime: number;
    endTime: number;
}

export interface GuideChannel {
    id: number;
    name: string;
    logoUrl?: string | null;
    streamUrl: string;
}

// Whether `recording` records `programme` of the channel `channelId`: an instant recording
// (no scheduled window) while the programme is on air, or a scheduled window that begins
// near the programme's start and ends near its end.
export function recordsProgramme(
    recording: RecordingRow,
    channelId: number,
    programme: Pick<GuideProgramme, 'startTime' | 'endTime'>,
    now: number
): boolean {
    if (recording.channelId !== channelId) return false;
    const start = recording.scheduledStart;
    const end = recording.scheduledEnd;
    if (start === null || end === null)
        return recording.state === 'RECORDING' && programme.startTime <= now && now < programme.endTime;
    return (
        start >= programme.startTime - 3 * MINUTE &&
        start < programme.endTime + MINUTE &&
        end >= programme.endTime - MINUTE &&
        end <= programme.endTime + 5 * MINUTE
    );
}

// The first live recording (recording or scheduled) of the programme, or null.
export function recordingOf(
    recordings: readonly RecordingRow[],
    channelId: number,
    programme: Pick<GuideProgramme, 'startTime' | 'endTime'>,
    now: number
): RecordingRow | null {
    return (
        recordings.find(
            (row) =>
                (row.state === 'RECORDING' || row.state === 'SCHEDULED') &&
                recordsProgramme(row, channelId, programme, now)
        ) ?? null
    );
}

// The recording the Record button asks for.
export function programmeRecording(channel: GuideChannel, programme: GuideProgramme, now: number): NewRecording {
    return {
        channelId: channel.id,
        channelName: channel.name,
        logoUrl: channel.logoUrl ?? null,
        streamUrl: channel.streamUrl,
        title: programme.id < 0 ? channel.name : programme.title,
        start: Math.max(programme.startTime - LEAD_MS, now),
        end: programme.endTime + TAIL_MS
    };
}
