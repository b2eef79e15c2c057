import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig(({ mode }) => ({
    plugins: [sveltekit()],
    server: { port: 1420, strictPort: true },
    build: { target: 'es2022', chunkSizeWarningLimit: 1024 },
    test: {
        include: ['src/**/*.test.ts'],
        environment: 'jsdom',
        restoreMocks: true
    },
    // Tests resolve Svelte for the browser, so rune modules behave as on the page.
    resolve: mode === 'test' ? { conditions: ['browser'] } : undefined
}));
