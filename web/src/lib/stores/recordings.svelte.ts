// Recordings for the screens that show them (the Recordings tab, the guide): a list loaded
// when the screen opens and reloaded on every "recordings://changed" while it stays open;
// and the player's record button, registered once when the page starts.
import {
    onRecordingsChanged,
    recordingAdd,
    recordingsList,
    recordingStop,
    type RecordingRow
} from '$lib/commands/recordings';
import { registerPlaybackServices } from '$lib/player/services';

export class RecordingsFeed {
    rows = $state.raw<RecordingRow[]>([]);
    #open = false;
    #latest = 0;
    #stop: Promise<() => void> | null = null;

    // Follows the core's changes, then loads once; `onError` hears a failure of that first
    // load (later reloads fail silently and keep the list).
    async open(onError: (error: unknown) => void) {
        this.#open = true;
        this.#stop = onRecordingsChanged(() => void this.reload()).catch(() => () => {});
        await this.reload(onError);
    }

    async reload(onError?: (error: unknown) => void) {
        if (!this.#open) return;
        const ticket = ++this.#latest;
        try {
            const rows = await recordingsList();
            if (this.#open && ticket === this.#latest) this.rows = rows;
        } catch (error) {
            if (this.#open && ticket === this.#latest) onError?.(error);
        }
    }

    // Stops following; answers still on their way are dropped.
    close() {
        this.#open = false;
        this.#latest++;
        void this.#stop?.then((stop) => stop());
        this.#stop = null;
    }
}

// The player's record button: a live channel recorded from now until stopped.
export function registerRecordingServices() {
    registerPlaybackServices({
        recordingAdd: (channel, title) =>
            recordingAdd({
                channelId: channel.id,
                channelName: channel.name,
                logoUrl: channel.logoUrl ?? null,
                streamUrl: channel.streamUrl,
                title
            }),
        recordingStop: (id) => recordingStop(id)
    });
}
