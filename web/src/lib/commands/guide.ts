// Commands of the programme guide the page calls.

export interface GuideProgramme {
    title: string;
    startTime: number;
    endTime: number;
    description?: string | null;
}

export interface NowNext {
    now: GuideProgramme | null;
    next: GuideProgramme | null;
}

export interface GuideCommands {
    // Guide ids without programmes are absent from the answer.
    epg_now_next: { args: { tvgIds: string[] }; answer: Record<string, NowNext> };
}
