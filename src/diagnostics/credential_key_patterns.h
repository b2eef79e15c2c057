// The names whose values are credentials, as parts of regular expressions (PCRE2, caseless
// where they are used): the redaction rules read them in texts, and the core reads them as the
// keys of the addresses it learns secrets from (credential_keys.h), so that what the rules mask
// the core also knows. For redact.cpp and credential_keys.cpp only.
#pragma once

// The query and setting keys whose values are credentials.
#define VEXA_CREDENTIAL_KEYS                                                                                 \
    "(?:username|password|passwd|user|pass|pwd|key|token|api(?:[_-]|%5[Ff])?key|access(?:_|%5[Ff])token"     \
    "|auth|sig|secret" VEXA_SIGNED_ADDRESS_KEYS ")"

// The keys of signed addresses that CDNs and media servers hand out: their values sign or
// carry a key for the address, and a signed address plays for anyone who copies it until it
// expires. "hmac" sits inside a token's value after a ";" ("hdnts=exp=1;acl=/*;hmac=…"), or
// after a "~", the separator such tokens use by default ("hdnts=exp=1~acl=/*~hmac=…").
#define VEXA_SIGNED_ADDRESS_KEYS                                                                             \
    "|auth(?:_|%5[Ff])key|signature|hmac|x-amz-(?:signature|credential|security-token)|policy"               \
    "|key-pair-id|wmsauthsign|x-goog-(?:signature|credential)|wowzatokenhash"

// Keys that are credentials only as query (or fragment) keys: "md5" signs a secure link
// ("?md5=…&expires=…"), while "md5=" elsewhere is a checksum in prose.
#define VEXA_QUERY_ONLY_KEYS "md5"

// Any key that ends in a credential word joined to the words before it by "_", "-" or ".", or
// in camel case: "auth_token", "session-token", "X-Auth-Token", "client_secret", "x-api-key",
// "sessionToken", "SessionToken", "adminPassword". Only where a key stands (after "?", "&", ";"
// or "#"): in prose such compounds end plain words too. Words run together ("wowzatoken") are
// not taken apart.
#define VEXA_SUFFIXED_CREDENTIAL_KEYS                                                                        \
    "(?:[\\w.~-]*?[_.-](?:password|passwd|pwd|username|token|secret|api[_-]?key)"                            \
    "|(?-i:[\\w.~-]*?[a-z0-9](?:Password|Passwd|Pwd|Username|Token|Secret|Api[Kk]ey|APIKey)))"

// Our own names for credentials, in settings, forms and the page's JSON: compounds of a
// credential word ("xtream_password", "xtreamPassword", "opensubtitles_api_key",
// "default_tmdb_token"), and the few "key" and PIN names that hold one. A compound is too
// distinctive to be prose, so it needs no "?" or "&" before it. Only these "…_key" names: most
// of ours ("item_key", "selectedKey") are ids. The camel-case forms are matched in their case,
// so that "mypassword" stays a word.
#define VEXA_OWN_CREDENTIAL_KEYS                                                                             \
    "(?:[a-z][a-z0-9]*(?:_[a-z0-9]+)*_(?:password|passwd|pwd|username|token|secret|api_?key)"                \
    "|(?:device|tmdb|canonical)_key|current_pin"                                                             \
    "|(?-i:[a-z][a-zA-Z0-9]*(?:Password|Passwd|Pwd|Username|Token|Secret|ApiKey)|(?:device|tmdb)Key"         \
    "|currentPin))"
