// Marks that keep a piece of text in its own direction inside a line of another: a Latin
// title, a number or a key name beside Arabic words, or Arabic words beside Latin ones. Pure.

// Text that reads left to right wherever it stands, even beside right-to-left words (a time
// range after an Arabic title): wrapped in the left-to-right isolate marks.
export function leftToRight(text: string): string {
    return `${String.fromCodePoint(0x2066)}${text}${String.fromCodePoint(0x2069)}`;
}

// A piece of the library's or a service's text, or one part of a line joined with others
// (" · "), inside a line the page writes: isolated, it reads in the direction of its own first
// letter and leaves the words around it in place ("M3U" and the next part's number don't run
// together into one left-to-right stretch of an Arabic line).
export function isolated(text: string): string {
    return `${String.fromCodePoint(0x2068)}${text}${String.fromCodePoint(0x2069)}`;
}

// A line of parts joined by a middle dot where the page writes text only (a tooltip, a title,
// a toast): each part isolated, empty ones left out, as TextParts does in markup. A count's
// number keeps to its word and a runtime's digits to theirs beside a Latin title or genre.
// Parts that are no text or number (a value a service left out) are left out too.
export function joinParts(parts: readonly unknown[]): string {
    return parts
        .filter((part): part is string | number => (typeof part === 'string' && part !== '') || typeof part === 'number')
        .map((part) => isolated(String(part)))
        .join(' · ');
}
