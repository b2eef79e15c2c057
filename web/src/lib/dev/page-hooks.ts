// Pure helpers of the page that test scripts call to build what the page itself builds
// (the desktop tests' scripts in the application window, the browser tests under
// `vexa-dev serve`). They change nothing, so they are present in every run.
import { imageUrl } from '$lib/images/image-url';

export function installPageHooks() {
    (window as unknown as { __vexa_page: object }).__vexa_page = { imageUrl };
}
