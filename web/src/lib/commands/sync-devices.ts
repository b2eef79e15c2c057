// Commands of device sync: the engine's state, a pull now, whether the page is in front, and
// the sync service's pairing code, join, group status and unlink. The service's replies come
// through unaltered; a refusal rejects with {message, code, transient}.
import type { Json } from './json';

// The engine's state as the core reports it; times are Unix milliseconds.
export interface SyncDevicesState {
    inGroup: boolean;
    role: string | null;
    groupId: string | null;
    cursor: number;
    pending: number;
    lastPushAt: number | null;
    lastPullAt: number | null;
    busy: boolean;
    lastError: string | null;
}

// The reply of a new pairing code.
export interface SyncCode {
    code: string;
    expires_at: string;
    role?: string;
    group_id?: string;
}

export interface SyncMember {
    member_id: string;
    system_info?: string | null;
    app_version?: string | null;
    last_seen_at?: string | null;
    is_self?: boolean;
}

// The reply of the group's status.
export interface SyncGroupStatus {
    members?: SyncMember[];
    parent?: { system_info?: string | null } | null;
    group_id?: string;
}

export interface SyncDevicesCommands {
    sync_devices_state: { args: undefined; answer: SyncDevicesState };
    sync_devices_pull: { args: undefined; answer: null };
    sync_devices_flush: { args: undefined; answer: null };
    sync_devices_foreground: { args: { foreground: boolean }; answer: null };
    sync_devices_code: { args: undefined; answer: SyncCode };
    sync_devices_join: { args: { code: string }; answer: Json };
    sync_devices_status: { args: undefined; answer: SyncGroupStatus | null };
    sync_devices_unlink: { args: { memberId: string | null }; answer: Json };
}
