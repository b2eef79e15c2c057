// Starts one of the loopback fakes built beside the core (build/NAME, or the path in the
// environment variable given), waits for the one line of JSON it prints once it listens,
// and gives that line with the ways to store its settings and to stop it.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));

export async function startFakeProgram(name, override) {
    const tool = process.env[override] ?? join(root, 'build', name);
    const child = spawn(tool, [], { stdio: ['ignore', 'pipe', 'inherit'] });
    const ready = await new Promise((resolve, reject) => {
        let out = '';
        const timer = setTimeout(() => reject(new Error(`${name} did not start: ${out}`)), 30_000);
        child.once('error', reject);
        child.once('exit', (code) => reject(new Error(`${name} exited with ${code}: ${out}`)));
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
        ready,
        // Stores each of the program's settings, replaced by `overrides` where it names one.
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
