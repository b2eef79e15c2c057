// What the About section shows: the application's and libmpv's versions, and the licence
// notices of the components the application is made of.
import { errorText, invoke } from '$lib/bridge';

// A plain-text file served with the page's assets.
const LICENCES_URL = '/licenses.txt';

class AboutStore {
    version = $state('');
    mpvVersion = $state('');
    // Null until the first opening has loaded it; an error's text when that failed.
    licences = $state<string | null>(null);
    #licencesAsked = false;

    // A failed question leaves its text empty; both are asked again on the next visit while
    // the application's version is still missing.
    async loadVersions() {
        if (this.version) return;
        const [version, info] = await Promise.allSettled([invoke('plugin:app|version'), invoke('player_info')]);
        if (version.status === 'fulfilled') this.version = version.value;
        if (info.status === 'fulfilled') this.mpvVersion = mpvVersionOf(info.value);
    }

    async loadLicences() {
        if (this.#licencesAsked) return;
        this.#licencesAsked = true;
        try {
            const response = await fetch(LICENCES_URL);
            if (!response.ok) throw new Error(`${LICENCES_URL}: HTTP ${response.status}`);
            this.licences = await response.text();
        } catch (error) {
            this.licences = error instanceof Error ? error.message : errorText(error);
        }
    }

    // The licence text is loaded once per visit of the settings screen.
    forgetLicences() {
        this.licences = null;
        this.#licencesAsked = false;
    }
}

function mpvVersionOf(info: unknown): string {
    const version = (info as { apiVersion?: unknown } | null)?.apiVersion;
    return typeof version === 'string' ? version : '';
}

export const about = new AboutStore();
