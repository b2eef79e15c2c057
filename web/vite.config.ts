import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
    plugins: [sveltekit()],
    server: { port: 1420, strictPort: true },
    build: { target: 'es2022', chunkSizeWarningLimit: 1024 },
    test: {
        include: ['src/**/*.test.ts'],
        environment: 'jsdom',
        restoreMocks: true
    },
    // Vitest resolves Svelte for the browser, so rune modules behave as on the page.
    resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined
});
