// The guide sources of a playlist as the settings show them: which addresses may be added,
// how each source is named, its address with the credentials hidden, and the line that says
// what it gave. Pure: the section passes the sources, the fill-gaps flag and the clock.
import type { EpgSource } from '$lib/commands/library';
import { joinParts } from '$lib/i18n/bidi';
import { translateCount } from '$lib/i18n/i18n.svelte';
import type { TranslationKey } from '$lib/i18n/keys';

type Translate = (key: TranslationKey, values?: Record<string, string | number>) => string;

export const MASK = '••••';
const SECRET_PARAMETERS = new Set(['username', 'user', 'password', 'pass', 'pwd']);

// A web address, a file address or an absolute path (Unix, or a drive letter on Windows).
export function isSourceAddress(text: string): boolean {
    const address = text.trim();
    return /^https?:\/\//i.test(address) || address.startsWith('file:///') || /^([a-z]:[/\\]|\/)/i.test(address);
}

// Whether one of the sources already has this address, spaces around either aside.
export function hasSourceAddress(sources: readonly EpgSource[], text: string): boolean {
    const address = text.trim();
    return sources.some((source) => source.url.trim() === address);
}

// The address with the values of credential parameters and a password written before the
// host replaced by the mask; everything else stays as written.
export function maskAddress(url: string): string {
    let rest = url;
    let fragment = '';
    const hash = rest.indexOf('#');
    if (hash >= 0) [rest, fragment] = [rest.slice(0, hash), rest.slice(hash)];
    let query = '';
    const mark = rest.indexOf('?');
    if (mark >= 0) [rest, query] = [rest.slice(0, mark), rest.slice(mark)];

    const scheme = /^[a-z][a-z0-9+.-]*:\/\//i.exec(rest);
    if (scheme) {
        const authorityEnd = rest.indexOf('/', scheme[0].length);
        const authority = rest.slice(scheme[0].length, authorityEnd < 0 ? undefined : authorityEnd);
        const at = authority.lastIndexOf('@');
        const colon = authority.indexOf(':');
        if (at >= 0 && colon >= 0 && colon < at) {
            const masked = `${authority.slice(0, colon + 1)}${MASK}${authority.slice(at)}`;
            rest = scheme[0] + masked + (authorityEnd < 0 ? '' : rest.slice(authorityEnd));
        }
    }
    if (query)
        query =
            '?' +
            query
                .slice(1)
                .split('&')
                .map((pair) => {
                    const equals = pair.indexOf('=');
                    if (equals < 0) return pair;
                    const name = pair.slice(0, equals);
                    let decoded = name;
                    try {
                        decoded = decodeURIComponent(name);
                    } catch {
                        // A name that is not valid percent-encoding is compared as written.
                    }
                    return SECRET_PARAMETERS.has(decoded.toLowerCase()) ? `${name}=${MASK}` : pair;
                })
                .join('&');
    return rest + query + fragment;
}

// The provider's and the playlist's own sources by what they are; the others by host.
export function sourceLabel(source: EpgSource, translate: Translate): string {
    if (source.id.startsWith('auto_')) return translate('guide.src_auto');
    if (source.id.startsWith('custom_')) return translate('guide.src_custom');
    try {
        return new URL(source.url.trim()).host || source.name;
    } catch {
        return source.name;
    }
}

export const isUserSource = (source: EpgSource) => source.id.startsWith('user_');

// "just now", "{n} min ago", "{n} h ago" or "{n} days ago", each to the nearest whole unit.
export function agoText(time: number, now: number, translate: Translate): string {
    const elapsed = now - time;
    if (elapsed < 60_000) return translate('time.just_now');
    if (elapsed < 3_600_000) return translate('time.min_ago', { n: Math.round(elapsed / 60_000) });
    if (elapsed < 48 * 3_600_000) return translate('time.h_ago', { n: Math.round(elapsed / 3_600_000) });
    return translateCount('time.days_ago', Math.round(elapsed / 86_400_000));
}

// What a source gave in its last import, or why it is not used.
export function sourceStatus(
    source: EpgSource,
    sources: readonly EpgSource[],
    fillGaps: boolean,
    now: number,
    translate: Translate
): string {
    const updated = () => translate('guide.updated', { ago: agoText(source.lastSynced!, now, translate) });
    if (source.selected) {
        if (source.lastSynced === null) return translate('guide.never');
        const gave = source.channels === null ? [] : [translateCount('guide.gave', source.channels)];
        return joinParts([...gave, updated()]);
    }
    if (!fillGaps) return translate('guide.unused');
    const order = [...sources.filter((s) => s.selected), ...sources.filter((s) => !s.selected)];
    const address = source.url.trim();
    const earlier = order.slice(0, order.indexOf(source)).find((s) => s.url.trim() === address);
    if (earlier) return translate('guide.same_as', { name: sourceLabel(earlier, translate) });
    if (source.lastSynced === null || source.channels === null) return translate('guide.never');
    const filled =
        source.channels === 0 ? translate('guide.nothing_to_fill') : translateCount('guide.filled', source.channels);
    return joinParts([filled, updated()]);
}
