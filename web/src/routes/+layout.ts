import { beginStart, typefaceLoaded } from '$lib/shell/start';

// The page is rendered in the webview only: no server rendering, no prerendered routes.
export const ssr = false;
export const prerender = false;

// The first render waits for the start's reads and the typeface, so that it draws the first
// screen itself rather than a loading view: the document's own start view stands until then.
export const load = async () => {
    await Promise.all([beginStart(location.pathname), typefaceLoaded()]);
};
