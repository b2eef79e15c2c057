// Starts build/vexa_fake_device, the loopback device service, and points a served core at it:
//
//     const device = await startFakeDevice();
//     const serve = await startServe({ caFile: device.caFile });
//     await device.applyTo(serve);
//     ...
//     await serve.stop();
//     await device.stop();
//
// The core must be started with the fake's CA file, or it refuses the fake's certificate.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));

export async function startFakeDevice() {
    const tool = process.env.VEXA_FAKE_DEVICE ?? join(root, 'build', 'vexa_fake_device');
    const child = spawn(tool, [], { stdio: ['ignore', 'pipe', 'inherit'] });
    const ready = await new Promise((resolve, reject) => {
        let out = '';
        const timer = setTimeout(() => reject(new Error(`vexa_fake_device did not start: ${out}`)), 30_000);
        child.once('error', reject);
        child.once('exit', (code) => reject(new Error(`vexa_fake_device exited with ${code}: ${out}`)));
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
        origin: ready.origin,
        settings: ready.settings,
        caFile: ready.caFile,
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
