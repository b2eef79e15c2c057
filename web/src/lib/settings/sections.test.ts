import { describe, expect, it } from 'vitest';
import { translate } from '$lib/i18n/i18n.svelte';
import type { TranslationKey } from '$lib/i18n/keys';
import { bufferChoices } from './rows';
import { ALL_SECTIONS, matchingGroups, resolveSection } from './sections';

const shown = (search: string, tr: (key: TranslationKey) => string = translate) =>
    matchingGroups(search, tr).map((group) => `${group.label}: ${group.sections.map((s) => s.id).join(' ')}`);

describe('resolveSection', () => {
    it('takes ids and the earlier aliases, and nothing else', () => {
        const cases: [string | null, string | null][] = [
            ['streaming', 'streaming'],
            ['playback', 'player'],
            ['customize', 'playlists'],
            ['updates', 'playlists'],
            ['about', 'about'],
            ['Streaming', null],
            ['settings', null],
            ['', null],
            [null, null]
        ];
        for (const [id, expected] of cases) expect(resolveSection(id), String(id)).toBe(expected);
        expect(ALL_SECTIONS).toHaveLength(16);
    });
});

describe('matchingGroups', () => {
    it('folds the sections to those whose label or search texts hold the query', () => {
        const cases: [string, string[]][] = [
            ['theme', ['settings.group_general: appearance']],
            ['  TRENDING ', ['settings.group_general: home']],
            ['buffer', ['settings.group_watching: streaming']],
            ['xyzzy', []]
        ];
        for (const [search, expected] of cases) expect(shown(search), search).toEqual(expected);
        expect(shown('').flatMap((group) => group.split(': ')[1].split(' '))).toHaveLength(16);
    });

    it('ignores accents on both sides, and never matches a key that has no text yet', () => {
        const french: Partial<Record<TranslationKey, string>> = { 'settings.theme': 'Thème', 'settings.appearance': 'Apparence' };
        const tr = (key: TranslationKey) => french[key] ?? translate(key);
        expect(shown('theme', tr)).toEqual(['settings.group_general: appearance']);
        expect(shown('THÈME', tr)).toEqual(['settings.group_general: appearance']);
        // Keys of blocks not written yet show as themselves; their code names find nothing.
        const untranslated = (key: TranslationKey) => (key.startsWith('sync.') ? key : translate(key));
        expect(shown('sync.join', untranslated)).toEqual([]);
    });
});

describe('bufferChoices', () => {
    it('offers a stored value outside the list as a choice of its own, in order and once', () => {
        const cases: [number, number[]][] = [
            [30, [10, 20, 30, 45, 60, 90, 120]],
            [25, [10, 20, 25, 30, 45, 60, 90, 120]],
            [300, [10, 20, 30, 45, 60, 90, 120, 300]],
            [NaN, [10, 20, 30, 45, 60, 90, 120]]
        ];
        for (const [current, expected] of cases) expect(bufferChoices(current), String(current)).toEqual(expected);
    });
});
