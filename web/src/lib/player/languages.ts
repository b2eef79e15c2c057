// Language codes as tracks and settings carry them: normal forms, names to show, whether two
// codes mean one language, and the lists libmpv takes for its language preferences.
import { translate } from '$lib/i18n/i18n.svelte';

const BIBLIOGRAPHIC: Record<string, string> = {
    alb: 'sq', arm: 'hy', baq: 'eu', bur: 'my', chi: 'zh', cze: 'cs', dut: 'nl', fre: 'fr', geo: 'ka',
    ger: 'de', gre: 'el', ice: 'is', mac: 'mk', mao: 'mi', may: 'ms', per: 'fa', rum: 'ro', slo: 'sk',
    tib: 'bo', wel: 'cy'
};

// The three-letter codes libmpv may meet in files for each two-letter language.
const THREE_LETTER: Record<string, string> = {
    en: 'eng', fr: 'fre,fra', de: 'ger,deu', es: 'spa', it: 'ita', pt: 'por', ar: 'ara', nl: 'dut,nld',
    ru: 'rus', pl: 'pol', el: 'gre,ell', sv: 'swe', ro: 'rum,ron', sq: 'alb,sqi', tr: 'tur', ko: 'kor',
    fa: 'per,fas', zh: 'chi,zho', cs: 'cze,ces', hu: 'hun', he: 'heb', hi: 'hin', ja: 'jpn'
};

// Codes whose name the platform gives poorly or not at all: nothing for "undetermined" and the
// like, and a text of the page's own (in the page language) for the others.
const FIXED_NAMES: Record<string, () => string> = {
    und: () => '',
    zxx: () => '',
    mis: () => '',
    mul: () => translate('lang.mul'),
    qaa: () => translate('lang.qaa'),
    'pt-br': () => translate('lang.pt-br'),
    'es-419': () => translate('lang.es-419')
};

export function normaliseLang(code: string | null | undefined): string {
    const lower = (code ?? '').trim().toLowerCase().replace('_', '-');
    return BIBLIOGRAPHIC[lower] ?? lower;
}

function primary(code: string | null | undefined): string {
    return normaliseLang(code).split('-')[0];
}

// The name of a code in the interface language (English when that has none); the code in
// upper case when the platform knows no name for it.
export function languageName(code: string | null | undefined, uiLanguage = 'en'): string {
    if (!code) return '';
    const normal = normaliseLang(code);
    if (normal in FIXED_NAMES) return FIXED_NAMES[normal]();
    for (const locale of [uiLanguage, 'en']) {
        try {
            const name = new Intl.DisplayNames([locale], { type: 'language', fallback: 'none' }).of(normal);
            if (name && name.toLowerCase() !== normal)
                return name.charAt(0).toLocaleUpperCase(locale) + name.slice(1);
        } catch {
            // Not a well-formed tag, or no name service: the code itself is shown.
        }
    }
    return code.toUpperCase();
}

export function sameLanguage(a: string | null | undefined, b: string | null | undefined, uiLanguage = 'en'): boolean {
    const pa = primary(a);
    const pb = primary(b);
    if (!pa || !pb) return false;
    if (pa === pb) return true;
    // Compared by the primary subtags' names, so "en-GB" and "eng" are both English.
    const name = languageName(pa, uiLanguage);
    return name !== '' && name === languageName(pb, uiLanguage);
}

// "fr" gives "fr,fre,fra": the two-letter code and the three-letter codes of the same language.
export function languageList(code: string | null | undefined): string {
    const p = primary(code);
    if (!p) return '';
    return THREE_LETTER[p] ? `${p},${THREE_LETTER[p]}` : p;
}
