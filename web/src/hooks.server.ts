import type { Handle } from '@sveltejs/kit';

// The page file is made once, at build time. Beside its scripts and style sheets it preloads
// the typeface's common letters (the latin subset), which its start view and first render draw
// with: fetched beside the scripts, they are in place when the first screen is laid out.
export const handle: Handle = ({ event, resolve }) =>
    resolve(event, {
        preload: ({ type, path }) => type !== 'font' || /-latin-wght-normal\./.test(path)
    });
