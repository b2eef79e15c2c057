// The user's sentence for a refusal the core words itself (the load gate's, a subtitle
// file's, a downloaded subtitle's, a series without episodes), in the page's language. The core's text is what its log
// and its answer keep; any other text (a provider's, libmpv's, a service's) is shown as the
// core gave it.
import { translate, currentLanguage } from './i18n.svelte';
import type { TranslationKey } from './keys';

// The subtitle formats the core takes, named alike in every language.
const SUBTITLE_FORMATS = ['SubRip', 'WebVTT', 'ASS/SSA', 'MicroDVD', 'TTML', 'PGS'];

// Each core text by its start, the longer before the shorter it begins with: a text carrying
// a value (the formats in brackets, a system error after "subtitle refused: ") is matched by
// the part before the value.
const REFUSALS: readonly [prefix: string, key: TranslationKey][] = [
    ['loading failed', 'player.open_failed'],
    // The page's own word for a failure libmpv gave no text for, kept in English in the stores.
    ['playback failed', 'player.error'],
    ['this address cannot be played', 'core.not_playable'],
    ['subtitle refused: not a file path', 'core.sub_not_path'],
    ['subtitle refused: not a regular file', 'core.sub_not_regular'],
    ['subtitle refused: larger than 10 mib', 'core.sub_too_large'],
    ['subtitle refused: not a subtitle file', 'core.sub_not_subtitle'],
    ['subtitle refused: not an xml document', 'core.ttml_not_xml'],
    ['subtitle refused: the document declares a document type', 'core.ttml_doctype'],
    ['subtitle refused: not a ttml document', 'core.ttml_not_ttml'],
    ['subtitle refused: the ttml document is broken', 'core.ttml_broken'],
    ['subtitle refused: the ttml document nests too deeply', 'core.ttml_too_deep'],
    ['subtitle refused: the ttml document holds more than', 'core.ttml_too_big'],
    ['subtitle refused: the ttml document holds no timed text', 'core.ttml_empty'],
    ['subtitle refused: this libmpv cannot read subtitles from memory', 'core.sub_no_memory'],
    // A file that could not be read ("subtitle refused: " and the system's reason).
    ['subtitle refused', 'core.sub_unreadable'],
    ['the downloaded file is not a subtitle', 'core.download_not_subtitle'],
    ['the archive did not contain a supported subtitle file', 'core.archive_no_subtitle'],
    // A series whose playlist holds no episode record and has no provider to ask.
    ['no episode information available', 'core.no_episodes']
];

let formatLists: { language: string; list: Intl.ListFormat } | null = null;

function subtitleFormats(): string {
    const language = currentLanguage();
    if (formatLists?.language !== language)
        formatLists = { language, list: new Intl.ListFormat(language, { type: 'disjunction' }) };
    return formatLists.list.format(SUBTITLE_FORMATS);
}

export function coreText(text: string | null | undefined): string {
    const raw = text ?? '';
    const folded = raw.trim().toLowerCase();
    const found = REFUSALS.find(([prefix]) => folded.startsWith(prefix));
    return found ? translate(found[1], { formats: subtitleFormats() }) : raw;
}
