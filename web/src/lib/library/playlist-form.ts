// The add and edit form of a playlist: its fields, the checks before saving, the record that
// is saved, and the texts the Playlists screen derives from a playlist and a login test.
import type { Json } from '$lib/commands/json';
import type { PlaylistRow } from '$lib/commands/library';
import type { TranslationKey } from '$lib/i18n/keys';

export type PlaylistType = 'XTREAM' | 'M3U';

export interface PlaylistFields {
    name: string;
    type: PlaylistType;
    url: string;
    xtreamServer: string;
    xtreamUsername: string;
    xtreamPassword: string;
    epgUrl: string;
    liveOnly: boolean;
    hasPin: boolean;
}

const text = (value: Json | undefined) => (typeof value === 'string' ? value : '');

export function emptyFields(): PlaylistFields {
    return {
        name: '',
        type: 'XTREAM',
        url: '',
        xtreamServer: '',
        xtreamUsername: '',
        xtreamPassword: '',
        epgUrl: '',
        liveOnly: false,
        hasPin: false
    };
}

export function fieldsOf(playlist: PlaylistRow): PlaylistFields {
    return {
        name: text(playlist.name),
        type: playlist.type === 'M3U' ? 'M3U' : 'XTREAM',
        url: text(playlist.url),
        xtreamServer: text(playlist.xtreamServer),
        xtreamUsername: text(playlist.xtreamUsername),
        xtreamPassword: text(playlist.xtreamPassword),
        epgUrl: text(playlist.epgUrl),
        liveOnly: playlist.liveOnly === true,
        hasPin: playlist.hasPin === true
    };
}

// The form's fields that a save checks, in the form's order.
export type FormField = 'name' | 'url' | 'server' | 'username' | 'password' | 'pin';

export interface FieldProblem {
    field: FormField;
    key: TranslationKey;
}

// What keeps the form from being saved: each field that is wrong, in the form's order, with the
// text key of why. Empty when it can be saved. `pin` is the PIN typed (empty for none).
export function formProblems(fields: PlaylistFields, pin: string): FieldProblem[] {
    const problems: FieldProblem[] = [];
    const need = (field: FormField, value: string, key: TranslationKey) => {
        if (!value.trim()) problems.push({ field, key });
    };
    need('name', fields.name, 'playlists.need_name');
    if (fields.type === 'M3U') need('url', fields.url, 'playlists.need_url');
    else {
        need('server', fields.xtreamServer, 'playlists.need_server');
        need('username', fields.xtreamUsername, 'playlists.need_username');
        need('password', fields.xtreamPassword, 'playlists.need_password');
    }
    if (pin && !validPin(pin)) problems.push({ field: 'pin', key: 'playlists.pin_invalid' });
    return problems;
}

// A PIN the form accepts: 4 to 6 digits, the whole text.
export function validPin(pin: string): boolean {
    return /^[0-9]{4,6}$/.test(pin);
}

// The record Save sends.
export function playlistRecord(fields: PlaylistFields) {
    const epg = fields.epgUrl.trim();
    return {
        name: fields.name.trim(),
        type: fields.type,
        url: fields.type === 'M3U' ? fields.url.trim() : null,
        xtreamServer: fields.xtreamServer,
        xtreamUsername: fields.xtreamUsername,
        xtreamPassword: fields.xtreamPassword,
        epgUrl: epg || null,
        liveOnly: fields.liveOnly,
        hasPin: fields.hasPin
    };
}

// The account's expiry in seconds since 1970: the core passes the provider's decimal text on,
// and some providers send a number.
function expirySeconds(value: Json | undefined): number {
    if (typeof value === 'number') return value;
    if (typeof value !== 'string') return 0;
    const text = value.trim();
    return /^[+-]?\d+$/.test(text) ? Number(text) : 0;
}

// The values of the login test's line: status, expiry date and connections of the account.
export function testValues(answer: Json, formatDate: (ms: number) => string) {
    const record = answer && typeof answer === 'object' && !Array.isArray(answer) ? answer : {};
    const raw = record.user_info;
    const info = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
    const expiry = expirySeconds(info.exp_date);
    const shown = (value: Json | undefined) => (value === null || value === undefined || value === '' ? '?' : String(value));
    return {
        status: shown(info.status),
        exp: Number.isFinite(expiry) && expiry > 0 ? formatDate(expiry * 1000) : '—',
        n: shown(info.max_connections)
    };
}
