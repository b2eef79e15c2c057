// Starts build/vexa_fake_opensubtitles, the loopback subtitle service, and points a served
// core at it:
//
//     const service = await startFakeOpenSubtitles();
//     const serve = await startServe({ caFile: service.caFile });
//     await service.applyTo(serve);
//
// The core must be started with the fake's CA file, or it refuses the fake's certificate.
import { startFakeProgram } from './fake-program.mjs';

export async function startFakeOpenSubtitles() {
    const fake = await startFakeProgram('vexa_fake_opensubtitles', 'VEXA_FAKE_OPENSUBTITLES');
    return {
        settings: fake.ready.settings,
        account: fake.ready.account,
        caFile: fake.ready.caFile,
        applyTo: fake.applyTo,
        stop: fake.stop
    };
}
