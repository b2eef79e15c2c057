// What the page benchmarks share: waiting on the core, medians, and the time from a click on
// a sidebar entry to the first frame painted once a screen's content is there.
export async function until(check, ceilingMs) {
    const end = Date.now() + ceilingMs;
    while (!(await check())) {
        if (Date.now() > end) throw new Error('timed out');
        await new Promise((resolve) => setTimeout(resolve, 200));
    }
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Clicks `link` in the page and answers { ms, seen }: ms to the first frame painted after
// `ready` matches, and for each of `stages` (name → selector) when it first matched.
export function timeToPaint(page, link, ready, stages = {}) {
    return page.evaluate(
        ({ link, ready, stages }) =>
            new Promise((resolve) => {
                const start = performance.now();
                const seen = {};
                const observer = new MutationObserver(() => {
                    for (const [name, selector] of Object.entries(stages))
                        if (seen[name] === undefined && document.querySelector(selector))
                            seen[name] = performance.now() - start;
                });
                observer.observe(document.body, { childList: true, subtree: true });
                document.querySelector(link).click();
                const poll = () => {
                    if (document.querySelector(ready))
                        requestAnimationFrame(() => {
                            observer.disconnect();
                            resolve({ ms: performance.now() - start, seen });
                        });
                    else requestAnimationFrame(poll);
                };
                requestAnimationFrame(poll);
            }),
        { link, ready, stages }
    );
}
