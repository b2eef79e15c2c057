import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn(async () => () => {})
}));

import { invoke } from '$lib/bridge';
import type { Channel } from '$lib/commands/library';
import { formatTime } from '$lib/i18n/format';
import { player } from '$lib/player/controller.svelte';
import { DEFAULT_SETTINGS } from '$lib/settings/defaults';
import { settings } from '$lib/stores/settings.svelte';
import { render, settle, stubLayout, unmountAfterEach } from '../mount-for-tests';
import CatchupDialog from './CatchupDialog.svelte';

// The words as read: the marks that keep each part in its own direction left out.
const plain = (text: string | null | undefined) => (text ?? '').replace(/[\u2066-\u2069]/g, '');

unmountAfterEach();

const channel = { id: 4, playlistId: 1, name: 'Channel One', streamUrl: 'http://tv.test/1.ts', catchup: 'default' } as Channel;

stubLayout();
afterEach(() => {
    player.now = null;
    player.view = 'hidden';
});

describe('CatchupDialog', () => {
    it('plays the chosen programme under its channel name after the opener has let the channel go', async () => {
        settings.current = { ...DEFAULT_SETTINGS, timeFormat: '24h' };
        const start = new Date(2026, 11, 16, 9, 0).getTime() - 86_400_000;
        const entry = { title: 'Evening News', description: null, start, end: start + 30 * 60_000, url: 'http://tv.test/cu.ts' };
        vi.mocked(invoke).mockImplementation((async (name: string) => (name === 'catchup_list' ? [entry] : null)) as never);

        // The guide drops its dialog channel when the dialog closes, as a parent's state does.
        let shown: Channel | null = channel;
        const target = render(CatchupDialog as never, {
            get channel() {
                return shown;
            },
            onclose: () => (shown = null)
        });
        await settle(5);

        const times = target.ownerDocument.querySelector('.entry .times')!;
        expect([...times.children].map((part) => part.textContent)).toEqual([formatTime(entry.start), formatTime(entry.end)]);
        (target.ownerDocument.querySelector('.entry') as HTMLButtonElement).click();
        expect(player.now).toMatchObject({ kind: 'live', channel: { id: 4, name: 'Channel One' } });
        expect(plain(player.title)).toBe('Channel One · Evening News');
    });

    it('shows the text of a refused list, not the record that carries it', async () => {
        vi.mocked(invoke).mockImplementation((async () => {
            throw { code: 'not_found', message: 'Channel not found' };
        }) as never);
        const target = render(CatchupDialog as never, { channel, onclose: () => {} });
        await settle(5);
        expect(target.ownerDocument.querySelector('.note')?.textContent).toBe('Channel not found');
    });
});
