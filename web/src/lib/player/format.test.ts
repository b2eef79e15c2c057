import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '$lib/i18n/i18n.svelte';
import { formatClock, formatDelay, seekText, sleepText, stepSpeed, subDelayFlash } from './format';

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

    describe('in the page language', () => {
        afterEach(async () => {
            await setLanguage('en');
        });

        it('writes delays and seek steps with its decimal mark and its unit, signs as in English', async () => {
            const cases: [string, string[]][] = [
                ['en', ['+0.5 s', '-1.25 s', '0.0 s', 'Subtitle delay +0.0 s', 'Subtitle delay -1.5 s', '-10 s', '+10 s']],
                ['ar', ['+0.5 ث', '-1.25 ث', '0.0 ث', 'تأخير الترجمة +0.0 ث', 'تأخير الترجمة -1.5 ث', '-10 ث', '+10 ث']],
                ['de', ['+0,5 s', '-1,25 s', '0,0 s', 'Untertitel-Versatz +0,0 s', 'Untertitel-Versatz -1,5 s', '-10 s', '+10 s']],
                ['fr', ['+0,5 s', '-1,25 s', '0,0 s', 'Décalage des sous-titres +0,0 s', 'Décalage des sous-titres -1,5 s', '-10 s', '+10 s']]
            ];
            for (const [language, texts] of cases) {
                await setLanguage(language);
                const shown = [
                    formatDelay(0.5),
                    formatDelay(-1.25),
                    formatDelay(-0.001),
                    subDelayFlash(-0),
                    subDelayFlash(-1.5),
                    seekText(-10),
                    seekText(10)
                ];
                // Arabic leads a sign with a left-to-right mark, which keeps it before the number.
                expect(shown.map((text) => text.replace(/\u200e/g, '')), language).toEqual(texts);
            }
        });
    });
});
