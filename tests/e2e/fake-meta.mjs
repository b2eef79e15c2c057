// Starts build/vexa_fake_meta, the loopback TMDB and Cinemeta fakes whose Home and trending
// lists name the demo catalogue's titles, and points a served core at them:
//
//     const meta = await startFakeMeta();
//     await meta.applyTo(serve); // serve: what startServe() answered
//     ...
//     await meta.stop();
//
// Apply the settings before the page's first metadata call.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));

export async function startFakeMeta() {
    const tool = process.env.VEXA_FAKE_META ?? join(root, 'build', 'vexa_fake_meta');
    const child = spawn(tool, [], { stdio: ['ignore', 'pipe', 'inherit'] });
    const ready = await new Promise((resolve, reject) => {
        let out = '';
        const timer = setTimeout(() => reject(new Error(`vexa_fake_meta did not start: ${out}`)), 30_000);
        child.once('error', reject);
        child.once('exit', (code) => reject(new Error(`vexa_fake_meta exited with ${code}: ${out}`)));
        child.stdout.on('data', (chunk) => {
            out += chunk;
            const end = out.indexOf('\n');
            if (end >= 0) {
                clearTimeout(timer);
                resolve(JSON.parse(out.slice(0, end)));
            }
        });
    });
    return {
        tmdbOrigin: ready.tmdbOrigin,
        cinemetaOrigin: ready.cinemetaOrigin,
        settings: ready.settings,
        async applyTo(serve) {
            for (const [key, value] of Object.entries(ready.settings)) {
                const { status, answer } = await serve.call('settings_set', { key, value });
                if (status !== 200) throw new Error(`settings_set ${key}: ${JSON.stringify(answer)}`);
            }
        },
        async stop() {
            if (child.exitCode !== null) return;
            const exited = new Promise((resolve) => child.once('exit', resolve));
            child.kill('SIGTERM');
            await exited;
        }
    };
}
