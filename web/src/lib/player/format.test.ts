import { describe, expect, it } from 'vitest';
import { formatClock, formatDelay, sleepText, stepSpeed } from './format';

describe('player formats', () => {
    it('writes clocks, delays, speed steps and the sleep timer', () => {
        expect([formatClock(75), formatClock(3725), formatClock(-3)]).toEqual(['1:15', '1:02:05', '0:00']);
        expect([0.5, 1, -0.1, 0, 0.25, -1.05].map(formatDelay)).toEqual([
            '+0.5 s', '+1.0 s', '-0.1 s', '0.0 s', '+0.25 s', '-1.05 s'
        ]);
        expect([stepSpeed(1, 1), stepSpeed(1, -1), stepSpeed(2, 1), stepSpeed(1.1, 1), stepSpeed(3, -1)]).toEqual([
            1.25, 0.75, 2, 1.5, 0.75
        ]);
        expect([sleepText(null, 0), sleepText('end', 0), sleepText(90_000, 0), sleepText(10_000, 0)]).toEqual([
            'Off', 'End of video', '2 min', '1 min'
        ]);
    });
});
