// Commands of the device account: the identity shown in Settings, a new device key, the
// device record's refresh, and playlist changes that reach the web panel before the library.
// A failure rejects with {message, code, transient}.
import type { Json } from './json';

export interface DeviceIdentity {
    mac: string;
    deviceKey: string;
    model: string;
    system: string;
    country: string;
    appVersion: string;
}

export interface AccountCommands {
    account_identity: { args: undefined; answer: DeviceIdentity };
    account_reset_key: { args: undefined; answer: string };
    account_refresh: { args: undefined; answer: null };
    playlist_add_remote: { args: { playlist: Json | object; pin: string | null }; answer: number };
    playlist_update_remote: {
        args: { id: number; playlist: Json | object; pin: string | null };
        answer: null;
    };
    playlist_delete_remote: { args: { id: number }; answer: null };
}
