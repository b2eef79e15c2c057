// Starts build/vexa_fake_meta, the loopback TMDB and Cinemeta fakes whose Home and trending
// lists name the demo catalogue's titles, and points a served core at them:
//
//     const meta = await startFakeMeta();
//     await meta.applyTo(serve); // serve: what startServe() answered
//     ...
//     await meta.stop();
//
// Apply the settings before the page's first metadata call.
import { startFakeProgram } from './fake-program.mjs';

export async function startFakeMeta() {
    const fake = await startFakeProgram('vexa_fake_meta', 'VEXA_FAKE_META');
    return {
        tmdbOrigin: fake.ready.tmdbOrigin,
        cinemetaOrigin: fake.ready.cinemetaOrigin,
        settings: fake.ready.settings,
        applyTo: fake.applyTo,
        stop: fake.stop
    };
}
