// The page is rendered in the webview only: no server rendering, no prerendered routes.
export const ssr = false;
export const prerender = false;
