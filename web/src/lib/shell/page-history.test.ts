import { describe, expect, it } from 'vitest';
import { canGoBack, replacingNext, trackStep } from './page-history';

describe('page history', () => {
    it('goes back only over the page’s own steps', () => {
        const seen: boolean[] = [];
        const step = (type: string, delta?: number) => {
            trackStep({ type, delta });
            seen.push(canGoBack());
        };
        step('enter');
        step('link');
        step('goto');
        step('popstate', -1);
        step('popstate', -1);
        step('popstate', -1); // past the first entry: the browser's, not the page's
        step('popstate', 2);
        replacingNext();
        step('goto');
        step('enter'); // a reload starts over
        expect(seen).toEqual([false, true, true, true, false, false, true, true, false]);
    });
});
