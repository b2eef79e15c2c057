import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
    preprocess: vitePreprocess(),
    kit: {
        // A single-page application: every address falls back to index.html, which the
        // application serves from the executable (and `vexa-dev serve` over HTTP).
        adapter: adapter({ pages: 'build', assets: 'build', fallback: 'index.html', precompress: false, strict: true }),
        // Absolute asset addresses, so that the boot script can live in a file of its own
        // (the page's security policy allows no inline script) and every route loads it alike.
        paths: { relative: false },
        output: { preloadStrategy: 'modulepreload' },
        version: { pollInterval: 0 }
    }
};

export default config;
