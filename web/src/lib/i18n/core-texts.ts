// The user's sentence for a text the core words itself, in the page's language. The core's
// text is what its log and its answer keep; any other text (a provider's, libmpv's, a
// service's, a system error) is shown as the core gave it.
//
// Two tables. core-texts.json holds the core's sentences as templates, exactly as the core
// words them with "{name}" where a value stands (a status, a file error, a path); the core's
// own tests check that every sentence it can send is there. REFUSALS below holds the
// refusals matched by their start (the load gate's, a subtitle file's).
import TEMPLATES from './core-texts.json';
import { formatFullDate, isolated } from './format';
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

interface Template {
    key: TranslationKey;
    pattern: RegExp;
    names: string[];
    // How much of the template is its own words: the more, the sooner it is tried, so that
    // "Server returned error {status}" wins over "Server returned {status} {phrase}".
    words: number;
}

const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function compile([template, key]: [string, string]): Template {
    const names: string[] = [];
    const source = template
        .split(/(\{\w+\})/)
        .map((piece) => {
            const name = /^\{(\w+)\}$/.exec(piece)?.[1];
            if (!name) return escaped(piece);
            names.push(name);
            // A status is a number: the words around it then cannot be taken for one.
            return name === 'status' ? '(\\d+)' : '([\\s\\S]+?)';
        })
        .join('');
    return {
        key: key as TranslationKey,
        pattern: new RegExp(`^${source}$`),
        names,
        words: template.replace(/\{\w+\}/g, '').length
    };
}

let templates: Template[] | null = null;

function templateList(): Template[] {
    templates ??= Object.entries(TEMPLATES as Record<string, string>)
        .map(compile)
        .sort((a, b) => b.words - a.words);
    return templates;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// A value as the sentence shows it: a status as it came, the subtitle formats named in the
// language ("TTML ou PGS"), a date the core writes in English
// ("Nov 14, 2023") in the page's own form, a value that is itself a core text in the page's
// language; each but a status isolated, so that a Latin path or error beside Arabic words
// keeps its own order and the words theirs.
function shownValue(name: string, value: string): string {
    if (name === 'status') return value;
    if (name === 'formats') return subtitleFormats();
    if (name === 'date') {
        const found = /^([A-Z][a-z]{2}) (\d{2}), (\d{4})$/.exec(value);
        const month = found ? MONTHS.indexOf(found[1]) : -1;
        if (found && month >= 0) return isolated(formatFullDate(new Date(Number(found[3]), month, Number(found[2])).getTime()));
    }
    return isolated(coreText(value));
}

export function coreText(text: string | null | undefined): string {
    const raw = text ?? '';
    const trimmed = raw.trim();
    for (const template of templateList()) {
        const found = template.pattern.exec(trimmed);
        if (!found) continue;
        const values = Object.fromEntries(template.names.map((name, at) => [name, shownValue(name, found[at + 1])]));
        return translate(template.key, values);
    }
    const folded = trimmed.toLowerCase();
    const found = REFUSALS.find(([prefix]) => folded.startsWith(prefix));
    return found ? translate(found[1], { formats: subtitleFormats() }) : raw;
}
