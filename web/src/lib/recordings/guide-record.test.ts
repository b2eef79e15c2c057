import { describe, expect, it } from 'vitest';
import type { RecordingRow } from '$lib/commands/recordings';
import { programmeRecording, recordingOf, recordsProgramme } from './guide-record';

const at = (hh: number, mm: number) => Date.UTC(2025, 2, 1, hh, mm);
const PROGRAMME = { id: 41, title: 'Late Show', startTime: at(20, 0), endTime: at(21, 0) };
const CHANNEL = { id: 5, name: 'News 24', logoUrl: 'https://l.example/n.png', streamUrl: 'http://127.0.0.1:9/live/5.ts' };

// Shaped as recordings_list answers.
const recording = (extra: Partial<RecordingRow>): RecordingRow => ({
    id: 1,
    channelId: 5,
    channelName: 'News 24',
    logoUrl: null,
    streamUrl: CHANNEL.streamUrl,
    title: null,
    filePath: '/m/Recordings/News 24.ts',
    state: 'SCHEDULED',
    scheduledStart: null,
    scheduledEnd: null,
    startedAt: null,
    stoppedAt: null,
    sizeBytes: 0,
    error: null,
    ...extra
});

describe('recordsProgramme', () => {
    it('matches a window near the programme, and not one that starts too early or ends too late', () => {
        const cases: { start: number; end: number; matches: boolean; why: string }[] = [
            { start: at(19, 59), end: at(21, 2), matches: true, why: "the record button's own window" },
            { start: at(19, 50), end: at(21, 2), matches: false, why: 'starts ten minutes early' },
            { start: at(19, 57), end: at(20, 59), matches: true, why: 'both edges at their limits' },
            { start: at(19, 56), end: at(21, 0), matches: false, why: 'one minute past the early limit' },
            { start: at(21, 0), end: at(21, 5), matches: true, why: 'starts at the end, ends at the late limit' },
            { start: at(21, 1), end: at(21, 5), matches: false, why: 'starts after the end' },
            { start: at(20, 0), end: at(21, 6), matches: false, why: 'ends six minutes late' },
            { start: at(20, 0), end: at(20, 58), matches: false, why: 'ends two minutes early' }
        ];
        for (const c of cases) {
            const row = recording({ scheduledStart: c.start, scheduledEnd: c.end });
            expect(recordsProgramme(row, 5, PROGRAMME, at(12, 0)), c.why).toBe(c.matches);
        }
        expect(recordsProgramme(recording({ scheduledStart: at(19, 59), scheduledEnd: at(21, 2) }), 6, PROGRAMME, 0)).toBe(false);
    });

    it('matches an instant recording only while it records and the programme is on air', () => {
        const instant = recording({ state: 'RECORDING', startedAt: at(20, 10) });
        expect(recordsProgramme(instant, 5, PROGRAMME, at(20, 30))).toBe(true);
        expect(recordsProgramme(instant, 5, PROGRAMME, at(21, 0))).toBe(false);
        expect(recordsProgramme({ ...instant, state: 'SCHEDULED' }, 5, PROGRAMME, at(20, 30))).toBe(false);
        expect(recordsProgramme({ ...instant, scheduledStart: at(20, 10) }, 5, PROGRAMME, at(20, 30))).toBe(true);
    });
});

describe('recordingOf', () => {
    it('skips finished recordings', () => {
        const window = { scheduledStart: at(19, 59), scheduledEnd: at(21, 2) };
        const rows = [
            recording({ id: 1, state: 'STOPPED', ...window }),
            recording({ id: 2, state: 'SCHEDULED', ...window })
        ];
        expect(recordingOf(rows, 5, PROGRAMME, at(12, 0))?.id).toBe(2);
        expect(recordingOf(rows.slice(0, 1), 5, PROGRAMME, at(12, 0))).toBeNull();
    });
});

describe('programmeRecording', () => {
    it('asks for a minute before and two after, never from the past', () => {
        expect(programmeRecording(CHANNEL, PROGRAMME, at(12, 0))).toEqual({
            channelId: 5,
            channelName: 'News 24',
            logoUrl: 'https://l.example/n.png',
            streamUrl: CHANNEL.streamUrl,
            title: 'Late Show',
            start: at(19, 59),
            end: at(21, 2)
        });
        const onAir = programmeRecording(CHANNEL, PROGRAMME, at(20, 30));
        expect([onAir.start, onAir.end]).toEqual([at(20, 30), at(21, 2)]);
        // The window asked for is one the guide then finds again.
        const row = recording({ scheduledStart: at(19, 59), scheduledEnd: at(21, 2) });
        expect(recordsProgramme(row, 5, PROGRAMME, at(12, 0))).toBe(true);
    });

    it('names a gap filler after the channel', () => {
        const gap = { ...PROGRAMME, id: -29_000_000, title: 'No information' };
        expect(programmeRecording({ ...CHANNEL, logoUrl: undefined }, gap, at(12, 0))).toMatchObject({
            title: 'News 24',
            logoUrl: null
        });
    });
});
