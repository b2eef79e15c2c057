// Starts build/vexa_fake_opensubtitles, the loopback subtitle service, and points a served
// core at it:
//
//     const service = await startFakeOpenSubtitles();
//     const serve = await startServe({ caFile: service.caFile });
//     await service.applyTo(serve);
//
// The core must be started with the fake's CA file, or it refuses the fake's certificate.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));

export async function startFakeOpenSubtitles() {
    const tool = process.env.VEXA_FAKE_OPENSUBTITLES ?? join(root, 'build', 'vexa_fake_opensubtitles');
    const child = spawn(tool, [], { stdio: ['ignore', 'pipe', 'inherit'] });
    const ready = await new Promise((resolve, reject) => {
        let out = '';
        const timer = setTimeout(() => reject(new Error(`vexa_fake_opensubtitles did not start: ${out}`)), 30_000);
        child.once('error', reject);
        child.once('exit', (code) => reject(new Error(`vexa_fake_opensubtitles exited with ${code}: ${out}`)));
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
        settings: ready.settings,
        account: ready.account,
        caFile: ready.caFile,
        // Stores the settings, each replaced by `overrides` where it names one.
        async applyTo(serve, overrides = {}) {
            for (const [key, value] of Object.entries({ ...ready.settings, ...overrides })) {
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
