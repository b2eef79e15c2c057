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
import { startFakeProgram } from './fake-program.mjs';

export async function startFakeDevice() {
    const fake = await startFakeProgram('vexa_fake_device', 'VEXA_FAKE_DEVICE');
    return {
        origin: fake.ready.origin,
        settings: fake.ready.settings,
        caFile: fake.ready.caFile,
        applyTo: fake.applyTo,
        stop: fake.stop
    };
}
