// How far back the page's own screens go. The browser's history may hold entries from before
// the page (a blank first page, another address), which back must never reach: the page counts
// its own steps instead of trusting history.length.
type Step = { type: string; delta?: number };

let depth = 0;
let replacing = false;

// Called after every navigation of the page.
export function trackStep(step: Step) {
    if (step.type === 'enter') depth = 0;
    else if (step.type === 'popstate') depth = Math.max(0, depth + (step.delta ?? 0));
    else if (!replacing) depth++;
    replacing = false;
}

// The next navigation replaces the current entry instead of adding one.
export function replacingNext() {
    replacing = true;
}

export function canGoBack(): boolean {
    return depth > 0;
}
