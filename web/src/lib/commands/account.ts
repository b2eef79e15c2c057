// Commands of the device account: the identity shown in Settings, a new device key, the
// device record's refresh, playlist changes that reach the web panel before the library, the
// playlist PIN and the update offer. A failure rejects with {message, code, transient}.
import type { Json } from './json';

export interface DeviceIdentity {
    mac: string;
    deviceKey: string;
    model: string;
    system: string;
    country: string;
    appVersion: string;
}

// The update offer; `canInstall` is always false: releases install from the downloaded file.
export interface UpdateInfo {
    available: boolean;
    version: string;
    current: string;
    notes: string;
    critical: boolean;
    canInstall: boolean;
    url: string;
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
    playlist_pin_set: { args: { id: number; pin: string; currentPin?: string | null }; answer: null };
    playlist_pin_verify: { args: { id: number; pin: string }; answer: boolean };
    update_check: { args: undefined; answer: UpdateInfo };
    update_install: { args: undefined; answer: null };
}
