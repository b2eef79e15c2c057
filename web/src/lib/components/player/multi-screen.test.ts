import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', async (importOriginal) => ({
    ...(await importOriginal<object>()),
    invoke: vi.fn(),
    listen: vi.fn(async () => () => {})
}));

import { invoke } from '$lib/bridge';
import { coreText } from '$lib/i18n/core-texts';
import { setLanguage, translate } from '$lib/i18n/i18n.svelte';
import { multi } from '$lib/player/multi/multi.svelte';
import { render, settle, stubLayout, unmountAfterEach } from '../mount-for-tests';
import MultiScreen from './MultiScreen.svelte';

unmountAfterEach();
stubLayout();
afterEach(async () => {
    await multi.close();
    await setLanguage('en');
});

const NOT_PLAYABLE =
    "This address cannot be played: only network streams and the player's own downloads and recordings can be opened";

// The core: players are made, and a load of a local file is refused with the load gate's text.
beforeEach(() => {
    vi.mocked(invoke).mockImplementation((async (name: string, args: { url?: string } = {}) => {
        if (name === 'player_create') return 7;
        if (name === 'player_load' && args.url?.startsWith('file://')) throw { code: 'other', message: NOT_PLAYABLE };
        return null;
    }) as never);
});

describe('multi-screen tiles', () => {
    it("show a failed or refused channel with the main player's text, in the page language", async () => {
        await setLanguage('fr');
        render(MultiScreen as never, { playlists: [], activePlaylistId: null });
        await settle();
        multi.pickerTarget = 0;
        await multi.choose({ id: 1, name: 'Local', streamUrl: 'file:///home/user/film.mkv', playlistId: 1 } as never);
        await settle();
        const shown = () => document.querySelector('.tile[data-tile="0"] .error span')?.textContent;
        expect(shown()).toBe(coreText(NOT_PLAYABLE));
        expect(shown()).toMatch(/^Cette adresse ne peut pas être lue/);

        multi.slots[0].error = 'loading failed';
        flushSync();
        expect(shown()).toBe(translate('player.open_failed'));
        expect(shown()).toBe("Le flux n'a pas pu être ouvert");
    });
});
