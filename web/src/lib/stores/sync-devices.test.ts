import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({ ...(await importOriginal<object>()), invoke: vi.fn() }));

import type { SyncDevicesState, SyncGroupStatus } from '$lib/commands/sync-devices';
import { setLanguage } from '$lib/i18n/i18n.svelte';
import { app, type Playlist } from './app.svelte';
import { scriptedCore, type Handler } from './scripted-core';
import { canJoin, groupDetail, groupTitle, joinErrorText, syncDevices as sync } from './sync-devices.svelte';
import { toasts } from './toasts.svelte';

// The words as read: the marks that keep each part in its own direction left out.
const plain = (text: string | null | undefined) => (text ?? '').replace(/[\u2066-\u2069]/g, '');

const ALONE: SyncDevicesState = {
    inGroup: false,
    role: null,
    groupId: null,
    cursor: 0,
    pending: 0,
    lastPushAt: null,
    lastPullAt: null,
    busy: false,
    lastError: null
};
const PARENT: SyncDevicesState = { ...ALONE, inGroup: true, role: 'PARENT', groupId: 'g1' };
const CHILD: SyncDevicesState = { ...PARENT, role: 'CHILD' };

const DEMO: Playlist = { id: 1, name: 'Demo', url: 'vexa://demo' };
const SHARED: Playlist = { id: 4, name: 'Shared', url: 'http://a/shared.m3u' };

const shown = () => toasts.items.map((toast) => `${toast.kind}:${toast.text}`);
// How long the last toast stays.
const lastDuration = () => vi.mocked(toasts.show).mock.calls.at(-1)?.[2] ?? 3500;
const refusal = (code: string | null, message = 'Refused') => ({ message, code, transient: false });

beforeEach(() => {
    sync.reset();
    sync.working = false;
    toasts.items = [];
    vi.spyOn(toasts, 'show');
    app.ready = true;
    app.playlists = [DEMO];
    app.activeId = DEMO.id;
});

afterEach(() => vi.restoreAllMocks());

describe('texts of the group card', () => {
    it('names the parent or counts the devices', () => {
        const cases: [SyncDevicesState, SyncGroupStatus | null, string][] = [
            [CHILD, { parent: { system_info: 'Linux (A)' } }, 'Synced with Linux (A)'],
            [CHILD, { members: [] }, 'Synced with another device'],
            [CHILD, null, 'Synced with another device'],
            [PARENT, { members: [{ member_id: 'a' }, { member_id: 'b' }] }, 'Syncing 2 devices'],
            [PARENT, {}, 'Syncing 1 device'],
            [PARENT, null, 'Syncing 1 device']
        ];
        for (const [state, group, title] of cases) expect(groupTitle(state, group)).toBe(title);
    });

    it('joins the engine state, what waits and the last error', () => {
        expect(plain(groupDetail({ ...PARENT, pending: 3 }))).toBe('3 pending');
        expect(groupDetail({ ...PARENT, busy: true, lastPullAt: 5, lastError: 'HTTP 500' })).toBe('\u2068Syncing…\u2069 · \u2068HTTP 500\u2069');
        expect(plain(groupDetail({ ...PARENT, lastPullAt: Date.UTC(2026, 0, 1, 9, 30) }))).toMatch(/^Last sync \d\d:\d\d/);
        expect(groupDetail(PARENT)).toBe('');
    });

    it('enables Join for exactly six characters once trimmed', () => {
        const cases: [string, boolean, boolean][] = [
            ['ABC12', false, false],
            ['ABC123', false, true],
            [' ABC12', false, false],
            ['ABC12 ', false, false],
            ['ABC123', true, false]
        ];
        for (const [input, working, enabled] of cases) expect(canJoin(input, working), `"${input}"`).toBe(enabled);
    });
});

describe('the section', () => {
    it('reads the group status only while in a group, and keeps what it had on a failure', async () => {
        const calls = scriptedCore({ sync_devices_state: () => ALONE });
        await sync.refresh();
        expect(calls.map((c) => c.name)).toEqual(['sync_devices_state']);
        expect(sync.group).toBeNull();

        const group = { members: [{ member_id: 'a', is_self: true }] };
        scriptedCore({ sync_devices_state: () => PARENT, sync_devices_status: () => group });
        await sync.refresh();
        expect([sync.state, sync.group]).toEqual([PARENT, group]);

        scriptedCore({
            sync_devices_state: () => PARENT,
            sync_devices_status: () => Promise.reject(refusal('NETWORK', 'No connection'))
        });
        await sync.refresh();
        expect(sync.group).toEqual(group);
        expect(shown()).toEqual(['error:No connection']);
        expect(lastDuration()).toBe(3500);
    });

    it('shows a new pairing code with its expiry and then the group', async () => {
        let inGroup = false;
        scriptedCore({
            sync_devices_code: () => {
                inGroup = true;
                return { code: 'K7M2QX', expires_at: '2099-01-01T00:10:00Z', role: 'PARENT' };
            },
            sync_devices_state: () => (inGroup ? PARENT : ALONE),
            sync_devices_status: () => ({ members: [{ member_id: 'a' }] })
        });
        await sync.showCode();
        expect(sync.shownCode).toEqual({ code: 'K7M2QX', expiresAt: '2099-01-01T00:10:00Z' });
        expect(sync.inGroup).toBe(true);
        expect(sync.working).toBe(false);

        scriptedCore({ sync_devices_code: () => Promise.reject(refusal('RATE_LIMITED', 'Too many requests')) });
        await sync.showCode();
        expect(shown()).toEqual(['error:Too many requests']);
        expect(lastDuration()).toBe(6000);
        expect(sync.working).toBe(false);
    });

    it('maps each join refusal to its message and keeps the dialog and the input', async () => {
        const cases: [unknown, string][] = [
            [refusal('SELF_PAIR'), 'That code belongs to this device.'],
            [refusal('ALREADY_SYNCED'), 'This device is already synced with another one. Unlink it first.'],
            [refusal('IS_PARENT'), 'This device has linked devices. Remove them first.'],
            [refusal('CODE_INVALID'), 'That code is wrong or has expired.'],
            [refusal('GROUP_GONE'), 'That sync group no longer exists.'],
            [refusal('SOMETHING_ELSE', 'The service is down'), 'The service is down'],
            [refusal(null, 'No device service is set up.'), 'No device service is set up.'],
            ['plain text', 'plain text']
        ];
        for (const [error, text] of cases) {
            expect(joinErrorText(error)).toBe(text);
            toasts.items = [];
            const calls = scriptedCore({ sync_devices_join: () => Promise.reject(error) });
            sync.codeInput = 'ABC123';
            sync.confirmOpen = true;
            await sync.join();
            expect(shown()).toEqual([`error:${text}`]);
            expect(lastDuration()).toBe(6000);
            expect([sync.confirmOpen, sync.codeInput, sync.working]).toEqual([true, 'ABC123', false]);
            expect(calls.map((c) => c.name)).toEqual(['sync_devices_join']);
        }
    });

    it('joins: the group\'s playlists come in and the one in use starts loading', async () => {
        const calls = scriptedCore({
            sync_devices_join: () => ({ group_id: 'g1', role: 'CHILD' }),
            playlists_list: () => [DEMO, SHARED],
            prefs_get_all: () => ({}),
            sync_start: () => true,
            sync_devices_state: () => CHILD,
            sync_devices_status: () => ({ parent: { system_info: 'Linux (A)' } })
        } as Record<string, Handler>);
        app.playlists = [];
        app.activeId = null;
        sync.codeInput = ' K7M2QX';
        sync.confirmOpen = true;
        await sync.join();
        expect(calls[0]).toEqual({ name: 'sync_devices_join', args: { code: ' K7M2QX' } });
        const started = calls.filter((c) => c.name === 'sync_start').map((c) => c.args.playlistId);
        expect(started.length).toBeGreaterThan(0);
        expect(new Set(started)).toEqual(new Set([SHARED.id]));
        expect([sync.confirmOpen, sync.codeInput]).toEqual([false, '']);
        expect(shown()).toEqual([
            "success:Linked. The other device's playlists are here; favourites and history arrive as each one loads."
        ]);
        expect(lastDuration()).toBe(6000);
        expect(sync.state).toEqual(CHILD);
    });

    it('takes a code typed in lower case as the capitals it is shown in', async () => {
        const calls = scriptedCore({ sync_devices_join: () => Promise.reject(refusal('CODE_INVALID')) });
        sync.codeInput = ' k7m2Qx';
        expect(sync.codeInput).toBe(' K7M2QX');
        sync.codeInput = 'k7m2qx';
        await sync.join();
        expect(calls).toEqual([{ name: 'sync_devices_join', args: { code: 'K7M2QX' } }]);
    });

    it('starts no load when the demo playlist is the one in use', async () => {
        const calls = scriptedCore({
            sync_devices_join: () => ({ group_id: 'g1' }),
            playlists_list: () => [DEMO],
            sync_devices_state: () => CHILD,
            sync_devices_status: () => ({})
        });
        sync.codeInput = 'K7M2QX';
        await sync.join();
        expect(calls.some((c) => c.name === 'sync_start')).toBe(false);
    });

    it('unlinks a member or this device, forgetting the shown code', async () => {
        const calls = scriptedCore({
            sync_devices_unlink: () => ({ success: true }),
            sync_devices_state: () => ALONE,
            playlists_list: () => [DEMO]
        });
        sync.shownCode = { code: 'K7M2QX', expiresAt: '2099-01-01T00:10:00Z' };
        await sync.unlink('AA:BB');
        await sync.unlink(null);
        expect(calls.filter((c) => c.name === 'sync_devices_unlink').map((c) => c.args)).toEqual([
            { memberId: 'AA:BB' },
            { memberId: null }
        ]);
        expect(sync.shownCode).toBeNull();

        scriptedCore({ sync_devices_unlink: () => Promise.reject(refusal('NOT_PARENT', 'Only the parent')) });
        sync.shownCode = { code: 'K7M2QX', expiresAt: '2099-01-01T00:10:00Z' };
        await sync.unlink('CC:DD');
        expect(sync.shownCode).not.toBeNull();
        expect(shown()).toEqual(['error:Only the parent']);
    });

    it('refreshes after Sync now even when the pull is refused', async () => {
        const calls = scriptedCore({
            sync_devices_pull: () => Promise.reject('engine gone'),
            sync_devices_state: () => ALONE
        });
        await sync.syncNow();
        expect(calls.map((c) => c.name)).toEqual(['sync_devices_pull', 'sync_devices_state']);
        expect(shown()).toEqual(['error:engine gone']);
    });
});

describe("the core's own refusals", () => {
    afterEach(async () => {
        await setLanguage('en');
    });

    it("are shown in the page's language by the section's actions and its card", async () => {
        await setLanguage('fr');
        const unset = refusal(null, 'No device service is set up.');
        const french = "Aucun service d'appareils n'est configuré.";
        scriptedCore({ sync_devices_code: () => Promise.reject(unset) });
        await sync.showCode();
        expect(shown()).toEqual([`error:${french}`]);
        toasts.items = [];
        scriptedCore({ sync_devices_join: () => Promise.reject(unset) });
        sync.codeInput = 'ABC123';
        await sync.join();
        expect(shown()).toEqual([`error:${french}`]);
        expect(groupDetail({ ...PARENT, lastError: 'Cannot reach server. Check your internet connection.' })).toContain(
            'Impossible de joindre le serveur. Vérifiez votre connexion Internet.'
        );
    });
});
