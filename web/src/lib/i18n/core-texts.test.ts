import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/bridge', () => ({ invoke: vi.fn(), errorText: (error: { message?: string }) => error.message ?? String(error) }));

import { showError, toasts } from '$lib/stores/toasts.svelte';
import { coreText } from './core-texts';
import TEMPLATES from './core-texts.json';
import { EN } from './en';
import { LANGUAGES, setLanguage } from './i18n.svelte';
import { PLACEHOLDERS, TRANSLATION_KEYS, type TranslationKey } from './keys';

const modules = import.meta.glob<{ default: Record<string, string> }>('./lang/*.ts', { eager: true });
const textsOf = (id: string): Record<string, string> =>
    id === 'en' ? (EN as Record<string, string>) : modules[`./lang/${id}.ts`].default;

const FORMATS = 'SubRip, WebVTT, ASS/SSA, MicroDVD, TTML or PGS';

// The texts the core refuses with, as it words them, and the sentence each stands for.
const CORE_TEXTS: [string, TranslationKey][] = [
    ['loading failed', 'player.open_failed'],
    ['Playback failed', 'player.error'],
    [
        "This address cannot be played: only network streams and the player's own downloads and recordings can be opened",
        'core.not_playable'
    ],
    ['subtitle refused: not a file path', 'core.sub_not_path'],
    ['subtitle refused: not a regular file', 'core.sub_not_regular'],
    ['subtitle refused: larger than 10 MiB', 'core.sub_too_large'],
    [`subtitle refused: not a subtitle file (${FORMATS})`, 'core.sub_not_subtitle'],
    ['subtitle refused: not an XML document', 'core.ttml_not_xml'],
    ['subtitle refused: the document declares a document type, which TTML does not', 'core.ttml_doctype'],
    ['subtitle refused: not a TTML document', 'core.ttml_not_ttml'],
    ['subtitle refused: the TTML document is broken or cut short', 'core.ttml_broken'],
    ['subtitle refused: the TTML document nests too deeply', 'core.ttml_too_deep'],
    ['subtitle refused: the TTML document holds more than a subtitle can', 'core.ttml_too_big'],
    ['subtitle refused: the TTML document holds no timed text', 'core.ttml_empty'],
    ['subtitle refused: this libmpv cannot read subtitles from memory', 'core.sub_no_memory'],
    ['subtitle refused: Permission denied', 'core.sub_unreadable'],
    ['subtitle refused', 'core.sub_unreadable'],
    [`The downloaded file is not a subtitle (${FORMATS}).`, 'core.download_not_subtitle'],
    ['The archive did not contain a supported subtitle file.', 'core.archive_no_subtitle'],
    ['No episode information available', 'core.no_episodes']
];

// The word joining the last two formats in each language.
const OR: Record<string, string> = { en: 'or', ar: 'أو', de: 'oder', es: 'o', fr: 'ou', it: 'o', pt: 'ou', tr: 'veya' };

afterEach(async () => {
    await setLanguage('en');
});

describe('coreText', () => {
    it("gives each of the core's refusals its sentence in every language", async () => {
        const problems: string[] = [];
        for (const { id } of LANGUAGES) {
            await setLanguage(id);
            const texts = textsOf(id);
            for (const [raw, key] of CORE_TEXTS) {
                const shown = coreText(raw);
                const where = `${id} "${raw}" → "${shown}"`;
                const [before, after] = (texts[key] ?? '').split('{formats}');
                if (!texts[key]) problems.push(`${where}: ${key} has no text`);
                else if (!shown.startsWith(before) || !shown.endsWith(after ?? '')) problems.push(`${where}: not ${key}`);
                if (shown.includes('{')) problems.push(`${where}: a placeholder left`);
                if (id !== 'en' && shown.startsWith((EN[key] ?? '').split('{formats}')[0])) problems.push(`${where}: English`);
                if (id === 'ar' && !/[\u0600-\u06FF]/.test(shown)) problems.push(`${where}: no Arabic`);
                if (texts[key]?.includes('{formats}') && !new RegExp(`TTML,? ${OR[id]} PGS`).test(shown))
                    problems.push(`${where}: the formats not joined in the language`);
            }
        }
        expect(problems).toEqual([]);
    });

    it("leaves texts that are not the core's own refusals as they came", async () => {
        await setLanguage('fr');
        for (const raw of ['HTTP 404', 'The subtitle service refused the key.', 'nul byte found in provided data at position: 3', ''])
            expect(coreText(raw), raw).toBe(raw);
        expect(coreText(null)).toBe('');
    });

    it('shows a refused subtitle in the error toast in the page language', async () => {
        await setLanguage('ar');
        showError({ message: `subtitle refused: not a subtitle file (${FORMATS})` });
        expect(toasts.items.at(-1)).toMatchObject({ kind: 'error', text: coreText(`subtitle refused: not a subtitle file (${FORMATS})`) });
        expect(toasts.items.at(-1)?.text).toMatch(/^هذا الملف ليس ترجمة/);
    });

    // Every sentence the core words itself, as the core's tests list them in core-texts.json,
    // sent with a value in each of its places: each reads in the page's language with its
    // values kept, and the Arabic one ends where its script does.
    it("gives each of the core's sentences its translation in every language, values kept", async () => {
        const inventory = new Set<string>(TRANSLATION_KEYS);
        // The formats come from the core in English and are named in the page's language.
        const sample = (name: string) =>
            name === 'status' ? '503' : name === 'formats' ? FORMATS : `/media/${name}/Ünïcode`;
        const shownSample = (name: string, id: string) =>
            name === 'formats'
                ? new Intl.ListFormat(id, { type: 'disjunction' }).format(FORMATS.replace(' or ', ', ').split(', '))
                : sample(name);
        const names = (template: string) => [...template.matchAll(/\{(\w+)\}/g)].map((found) => found[1]);
        const problems: string[] = [];
        for (const { id } of LANGUAGES) {
            await setLanguage(id);
            const texts = textsOf(id);
            for (const [template, key] of Object.entries(TEMPLATES as Record<string, string>)) {
                const sent = names(template).reduce((text, name) => text.replace(`{${name}}`, sample(name)), template);
                const shown = coreText(sent);
                const where = `${id} "${sent}" → "${shown}"`;
                if (!inventory.has(key)) {
                    problems.push(`${where}: ${key} is not a key`);
                    continue;
                }
                const declared = [...(PLACEHOLDERS[key as TranslationKey] ?? [])].sort();
                if (declared.join() !== [...names(template)].sort().join()) problems.push(`${where}: ${key} declares {${declared}}`);
                const bare = (text: string) => text.replace(/[\u2066-\u2069]/g, '');
                const expected = names(template).reduce(
                    (text, name) => text.replace(`{${name}}`, shownSample(name, id)),
                    texts[key] ?? ''
                );
                if (!texts[key]) problems.push(`${where}: ${key} has no text`);
                else if (bare(shown) !== bare(expected)) problems.push(`${where}: not ${key} ("${expected}")`);
                if (id !== 'en' && bare(shown) === sent) problems.push(`${where}: English`);
                if (id === 'ar') {
                    if (!/[\u0600-\u06FF]/.test(shown)) problems.push(`${where}: no Arabic`);
                    if (/^[.!?،؛]/.test(bare(shown)) || (template.endsWith('.') && !bare(shown).endsWith('.')))
                        problems.push(`${where}: its full stop at the wrong end`);
                }
            }
        }
        expect(problems).toEqual([]);
    });

    it('reads a core text inside a core text, and a date the core writes in English, in the language', async () => {
        await setLanguage('fr');
        expect(coreText('Download interrupted: the server did not send the rest of the file')).toBe(
            "Téléchargement interrompu : \u2068le serveur n'a pas envoyé la suite du fichier\u2069"
        );
        expect(coreText('Write failed: Input/output error')).toBe("Échec de l'écriture : \u2068Input/output error\u2069");
        expect(
            coreText('Your playlist subscription expired on Nov 14, 2023. Contact your playlist provider to renew it.')
        ).toMatch(/^Votre abonnement à la playlist a expiré le \u206814 nov\. 2023\u2069\./);
        // A status is a number: the wording with "error" before it is not the one with a phrase.
        expect(coreText('Server returned error 418')).toBe("Le serveur a renvoyé l'erreur 418");
        expect(coreText('Server returned 404 Not Found')).toBe('Le serveur a renvoyé 404 \u2068Not Found\u2069');
        await setLanguage('ar');
        expect(coreText('File not found on the server (404).')).toBe('لم يُعثر على الملف على الخادم (404).');
        expect(coreText('No device service is set up.')).toBe('لم تُضبط أي خدمة للأجهزة.');
    });
});
