import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';
import { textsAsJsonPlugin } from './scripts/texts-as-json';

export default defineConfig(({ mode }) => ({
    plugins: [sveltekit(), textsAsJsonPlugin()],
    server: { port: 1420, strictPort: true },
    build: { target: 'es2022', chunkSizeWarningLimit: 1024 },
    test: {
        include: ['src/**/*.test.ts'],
        environment: 'jsdom',
        restoreMocks: true,
        // A ceiling for a test that hangs, not its expected length: on a machine busy with other
        // work a test that takes a tenth of a second alone can take many seconds.
        testTimeout: 60_000,
        hookTimeout: 60_000
    },
    // Tests resolve Svelte for the browser, so rune modules behave as on the page.
    resolve: mode === 'test' ? { conditions: ['browser'] } : undefined
}));
