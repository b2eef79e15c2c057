// The credential names that the redaction rules find by pattern rather than where a key stands:
// our own compound names, which mark a credential anywhere in a text. Where a key stands (after
// "?", "&", ";" or "#", a JSON field's, a header's or a cookie's name) the rules judge it by
// is_credential_key (credential_keys.h), in any spelling. For redact.cpp only.
#pragma once

// Our own names for credentials, in settings, forms and the page's JSON: compounds of one of
// the credential endings of credential_keys.cpp ("xtream_password", "xtreamPassword",
// "opensubtitles_api_key", "default_tmdb_token"), and the few "key" and PIN names that hold
// one. A compound is too distinctive to be prose, so it needs no "?" or "&" before it. Only
// these "…_key" names: most of ours ("item_key", "selectedKey") are ids. The camel-case forms
// are matched in their case, and the words must be joined by "_", so that "mypassword" in
// prose stays a word.
#define VEXA_OWN_CREDENTIAL_KEYS                                                                             \
    "(?:[a-z][a-z0-9]*(?:_[a-z0-9]+)*_(?:password|passwd|pwd|username|token|secret|api_?key)"                \
    "|(?:device|tmdb|canonical)_key|current_pin"                                                             \
    "|(?-i:[a-z][a-zA-Z0-9]*(?:Password|Passwd|Pwd|Username|Token|Secret|ApiKey)|(?:device|tmdb)Key"         \
    "|currentPin))"
