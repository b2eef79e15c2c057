import { describe, expect, it } from 'vitest';
import { catchupDays, dayDifference, localMidnight } from './catchup-days';

const now = new Date(2026, 11, 16, 15, 0).getTime();
const at = (day: number, hour: number) => new Date(2026, 11, day, hour).getTime();
const entry = (title: string, start: number) => ({ title, description: null, start, end: start + 3_600_000, url: 'u' });

describe('catch-up days', () => {
    it('groups started programmes by day, newest day first and oldest programme first', () => {
        const days = catchupDays(
            [entry('Late', at(16, 12)), entry('Early', at(16, 8)), entry('Yesterday', at(15, 20)),
                entry('Future', at(16, 16)), entry('Tomorrow', at(17, 9))],
            now
        );
        expect(days.map((d) => d.entries.map((e) => e.title))).toEqual([['Early', 'Late'], ['Yesterday']]);
        expect(days[0].midnight).toBe(localMidnight(now));
        expect(days.map((d) => dayDifference(d.midnight, now))).toEqual([0, -1]);
        expect(catchupDays([], now)).toEqual([]);
    });
});
