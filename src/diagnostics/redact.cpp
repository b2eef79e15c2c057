#include "diagnostics/redact.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "diagnostics/credential_key_patterns.h"
#include "diagnostics/credential_keys.h"
#include "diagnostics/known_secrets.h"
#include "util/ascii_case.h"
#include "util/percent_decode.h"

namespace vexa::diagnostics {
namespace {

// Literals that some rules cannot match without, so that a text that lacks one skips those rules
// at the cost of a scan for it. Key words are looked for in any ASCII case, and also wherever a
// character that matches an ASCII letter in a rule's caseless words stands: "\u017F" (long s)
// and "\u212A" (Kelvin sign) match "s" and "k".
enum Literal : std::uint32_t {
    SCHEME_SEPARATOR = 1U << 0, // "://"
    AT = 1U << 1, // "@"
    STREAM_KIND_PATH = 1U << 2, // a stream kind between slashes, "/live/"
    MEDIA_EXTENSION = 1U << 3, // a media file's extension after ".", ".ts"
    EQUALS = 1U << 4, // "=" or "%3D"
    ENCODED_QUERY_SEPARATOR = 1U << 5, // "%3F" or "%26"
    ENCODED_SCHEME_SEPARATOR = 1U << 6, // "%3A%2F%2F"
    ENCODED_AT = 1U << 7, // "%40"
    ENCODED_SLASH = 1U << 8, // "%2F"
    ENCODED_STREAM_KIND_PATH = 1U << 9, // a stream kind between "/" or "%2F"
    JSON_WEB_TOKEN = 1U << 10, // "eyJ"
    AUTHORIZATION_SCHEME = 1U << 11, // "Bearer" or "Basic"
    QUOTE = 1U << 12, // '"'
    COLON = 1U << 13, // ":"
    ENCODED_QUOTE = 1U << 14, // "%22"
    // Header names before a ":": one that ends in "authorization", one that may be a token
    // header's (credential_header_endings: "…token", "…apikey", …), "cookie".
    AUTHORIZATION_NAME = 1U << 15,
    TOKEN_HEADER_NAME = 1U << 16,
    COOKIE_NAME = 1U << 17,
    HEADER_NAMES = AUTHORIZATION_NAME | TOKEN_HEADER_NAME | COOKIE_NAME,
    SPACED_VALUE = 1U << 18, // white space after an "=" (or "%3D") and before an "&"
};

struct Rule {
    const char* pattern;
    std::uint32_t options;
    // The replacement is group 1 followed by this text.
    std::string_view mask;
    // The literals (of enum Literal) that every match holds.
    std::uint32_t needs;
    // How the rule takes what it masks: by a credential key or form, or by its shape alone.
    MaskForm form;
};

// The words that name the kind of stream in a panel's path, in any case: addresses typed or
// exported with "/LIVE/" or "/Movie/" play as well.
#define VEXA_STREAM_KINDS "(?i:live|movie|series|timeshift|hls|play)"

// The extensions of a stream's file, in any case.
#define VEXA_MEDIA_EXTENSIONS "(?i:ts|m3u8?|mp4|mkv|avi|flv|mov|webm|mpd)"

// One path segment of a raw address that may hold words separated by literal spaces or tabs, as libmpv
// and curl quote an address typed with a space in its user or password, the first word
// included (" USER X"). A word after a space holds no comma or semicolon and starts with no
// bracket: those start the prose around an address ("a.mp4 (part 3/4/5)"), and seldom a
// password's next word, while a bracket inside one ("PW Y(1)") is the password's. A segment
// never ends in a space, so prose with spaces around its slashes is no path. The words are
// possessive: none can end where another begins, and a long run of them must not be tried in
// every split.
#define VEXA_SPACED_WORD R"re([^/\s?#"'()<>\[\]{},;][^/\s?#"',;]*+)re"
#define VEXA_LAZY_SPACED_WORD R"re([^/\s?#"'()<>\[\]{},;][^/\s?#"',;]*?)re"
#define VEXA_SPACED_SEGMENT                                                                                  \
    R"re((?:[^/\s?#"']++|[ \t]++)re" VEXA_SPACED_WORD ")(?:[ \\t]++" VEXA_SPACED_WORD ")*+"

// A user part quoted raw with literal spaces in it, as libmpv and curl quote an address typed
// so: words of no "/", "@", ":" or white space, and no bracket, comma, semicolon or quote,
// which start the prose after an address ("http://h.example, mail bob@...").
#define VEXA_USER_WORD R"re([^/@\s:()<>\[\]{},;"']++)re"
#define VEXA_USER_SPACED_WORDS "(?:[ \\t]++" VEXA_USER_WORD ")++"
// The words of a user part that a password follows: brackets and commas are the user name's
// then ("a, b:PW@", "al(ice) x:PW@"), since prose seldom puts "word:word@host" after an address.
#define VEXA_USER_LOOSE_WORD R"re([^/@\s:"']++)re"
// A password, up to the last "@" before a host: a "/" in it only where an "@" follows before
// white space (within the password's own length: looking further makes a long text without an
// "@" cost its length squared), and no "://", which starts the next address of the text ("see
// http://h.example:8080 and http://bob:pw@h/x" holds one password, bob's). The look for that
// "@" gives up at such a "://" first, which the password could not pass anyway: a run of
// addresses ("://a://a") then costs each of them a few steps, not the whole bound. Past the "/"
// the password runs on to that "@" in one step (it cannot end before it), so that a run of "/"
// is not looked along from each of them. Defined once in a rule that uses it (bounded repeats
// are compiled as copies, and two copies of this one outgrow a pattern's room) and called there.
#define VEXA_PASSWORD "(?&password)"
#define VEXA_PASSWORD_DEFINITION                                                                             \
    R"re((?(DEFINE)(?<password>(?:[^/:\r\n]|:(?!//)|/(?![^\s@]{0,256}?://)(?=[^\s@]{0,256}+@)[^\s@]*+){0,256})))re"
// Digits after a host's colon that are its port, not a password: a path, a query or the end of
// the text follows them, or sentence punctuation that ends the text or a word ("h:8081, mail
// bob@h.example"), or white space that no password goes on after (no "@" in the next word
// unless it starts or holds a bracket, as prose's "(x@y)" does, nor an "@" before a host that
// goes on as an address's).
#define VEXA_PORT_END                                                                                              \
    R"re(\d{1,5}(?:[/?#]|$|[.,;:!)\]>]++(?:$|\s)|\s(?![^\s/@()<>\[\]{},;"']*+@|[^\r\n/@]*+@)re" VEXA_HOST_GOING_ON \
    "))"
// A host after such a user part that goes on as an address's does: a path, a query or a port
// follows it.
#define VEXA_HOST_GOING_ON R"re((?=(?:[\w.\-]++|\[[^\]/\s@]*+\])(?:[/?#]|:\d{1,5}(?!\w))))re"

// An encoded host: a name or address, or a bracketed IPv6 address ("%5B", "%5D"), and what may
// follow it in an encoded address: a path, a port, a query or fragment, or the end of the value.
// An address with its zone is some 80 characters encoded, twice encoded some 100, and holds no
// "/" or "@": without the bound and those stops, every "%5B" without a "%5D" ("%3A%2F%2F%5B…")
// would be looked along to the end of the text.
#define VEXA_ENCODED_HOST R"re((?:[\w.\-]++|%5[Bb](?:[\w.\-]|%(?!5[Dd]|2[Ff]|40)){0,128}+%5[Dd]))re"
#define VEXA_ENCODED_HOST_END R"re((?:%2[Ff]|%3[Aa]\d|%3[Ff]|%23|[&;,\s"')]|$))re"
// One path segment of an encoded address: up to an encoded "/", "?" or "#", or what ends the
// value holding it. A ")" before white space or the end closes the text around it (curl's
// "(http://…)"); elsewhere it is the segment's, since encoders leave it unencoded.
#define VEXA_ENCODED_SEGMENT R"re((?:[^%/\s?#&"')]|%(?!2[Ff]|3[Ff]|23)|\)(?=\S))++)re"

// A name where a key stands, as a group of its own: letters, digits, "_", ".", "~", "-" and
// escapes other than those of "=", "&", "?", "#" and ";", which end it (a name that ran over
// the separators a search starts at would be read again from each of them). A callout after it
// (and its "=") judges it by is_credential_key, in any spelling ("authtoken", "auth%5Ftoken");
// the callout reads the group closed last, so the name's group must close right before it.
#define VEXA_KEY_NAME R"re(((?:[\w.~-]|%(?!3[DdFfBb]|2[36])[0-9A-Fa-f]{2})++))re"
// ... the same at the text's start, whose first character is written out: a first one of any
// word character (Unicode's) leaves PCRE2 no bytes to skip ahead to, and it would try every
// position of the text for a name that can only stand at its start. The long s and the Kelvin
// sign read as "s" and "k" (is_credential_key).
#define VEXA_TEXT_START_KEY_NAME                                                                             \
    R"re(((?:[A-Za-z0-9_.~-]|\x{17F}|\x{212A}|%(?!3[DdFfBb]|2[36])[0-9A-Fa-f]{2}))re"                        \
    R"re((?:[\w.~-]|%(?!3[DdFfBb]|2[36])[0-9A-Fa-f]{2})*+))re"
// The callouts, by the place of the name they judge (credential_keys.h).
#define VEXA_QUERY_KEY_CALLOUT "(?C1)"
#define VEXA_OTHER_KEY_CALLOUT "(?C2)"
#define VEXA_TEXT_START_KEY_CALLOUT "(?C6)"
#define VEXA_JSON_FIELD_CALLOUT "(?C3)"
#define VEXA_HEADER_CALLOUT "(?C4)"
#define VEXA_COOKIE_CALLOUT "(?C5)"
// A header's name, as a group of its own: letters, digits, "_" and "-", the first a letter, and
// not inside a longer such word (one that starts with a digit, "_" or "-"). A name that fails is
// passed whole ((*SKIP)): every start inside a long word would fail alike. Each way starts with
// an ASCII character, so that PCRE2 skips ahead to one.
#define VEXA_HEADER_NAME R"re((?:([A-Za-z][\w-]*+)|[0-9_-][\w-]*+(*SKIP)(*FAIL))(*SKIP))re"
// The cookies of a header up to a session or login cookie's value: the cookies before it, its
// name and "=", and then its value (the rest of the rule's group 1 and the mask). A cookie passed
// over ends at a ":", so that it never runs over the next header's name, and where no such
// cookie follows, the search goes on behind those passed over ((*SKIP)): a start among them
// would read the same cookies again.
#define VEXA_COOKIE_PAIRS                                                                                    \
    R"re((?:[^\s;=,"':]++=[^\s;,"':]*+;[ \t]*+(*SKIP))*?([^\s;=,"':]++)=)re" VEXA_COOKIE_CALLOUT             \
    R"re()(?![^\s;,"']*+\*\*\*)[^\s;,"']++)re"
// A credential key and its "=" (see the rules for query values below), the value up to
// white space, and a word of the value after white space.
#define VEXA_CREDENTIAL_KEY                                                                                  \
    "(?:[?&]" VEXA_KEY_NAME "(?:=|%3[Dd])" VEXA_QUERY_KEY_CALLOUT "|[;#][ \\t]*+" VEXA_KEY_NAME              \
    "(?:=|%3[Dd])" VEXA_OTHER_KEY_CALLOUT "|^" VEXA_TEXT_START_KEY_NAME                                      \
    "(?:=|%3[Dd])" VEXA_TEXT_START_KEY_CALLOUT                                                               \
    "|(?:~|%7[Ee])hmac(?:=|%3[Dd])|(?<![\\w-])" VEXA_OWN_CREDENTIAL_KEYS "(?:=|%3[Dd]))"
#define VEXA_CREDENTIAL_VALUE R"re([^&;\s"')]+(?:&(?![\w.~%-]+(?:=|%3[Dd]))[^&;\s"')]*)*)re"
#define VEXA_VALUE_WORD R"re([^\s&;"')?=:]++)re"

// Applied in this order; each rule works on the output of the ones before it.
constexpr std::array<Rule, 22> RULES = { {
    // User and password before the host when the user part holds spaces or tabs ("al ice:pw@")
    // or they come before the "@" ("pw @"); unspaced user parts are left to the rule for them
    // below. First, so that the stream path rules see the address's host. Spaced words may be
    // prose, so more must show a user part: after a colon and a password, some host (and then
    // the words may hold brackets and commas, "a, b:pw@"); where the password starts with a
    // space, as after the colon of prose ("is down: mail bob@h.example"), or where no colon
    // comes, a host that goes on with a path, a query or a port, and words of no bracket or
    // comma. A colon before "//" is the scheme of a second address ("see http://h.example or
    // http://u:p@..."), and one before a port is the host's ("see http://h.example:8080 and
    // http://u x:p@...").
    { "(://)(?:" VEXA_USER_LOOSE_WORD "(?:[ \\t]++" VEXA_USER_LOOSE_WORD ")++:(?!" VEXA_PORT_END
      "|//)(?!\\s)" VEXA_PASSWORD R"re(@(?=[\w\[][\w.\-\[\]:%]*(?:[/?#\s"'),]|$)))re"
      "|" VEXA_USER_WORD VEXA_USER_SPACED_WORDS ":(?!" VEXA_PORT_END "|//)" VEXA_PASSWORD
      "@" VEXA_HOST_GOING_ON "|" VEXA_USER_WORD "(?:" VEXA_USER_SPACED_WORDS
      "[ \\t]*+|[ \\t]++)@" VEXA_HOST_GOING_ON ")" VEXA_PASSWORD_DEFINITION,
        0, "***@", SCHEME_SEPARATOR | AT, MaskForm::UserPart },
    // Stream paths inside an address whose user or password holds spaces, or starts with one:
    // the two segments after the kind, when a numeric stream id (or the timeshift's duration)
    // follows them. Only inside an address, so that a sentence about going live keeps its words.
    { R"re(([a-zA-Z][a-zA-Z0-9+.-]*://[^/\s?#"']+(?:/[^/\s?#"']+)*?/)re" VEXA_STREAM_KINDS
      "/)" VEXA_SPACED_SEGMENT "/" VEXA_SPACED_SEGMENT R"re(/(?=\d))re",
        0, "***/***/", SCHEME_SEPARATOR | STREAM_KIND_PATH, MaskForm::PathSegments },
    // ... and when the password ends the address at the end of the line, as libmpv and curl
    // quote such an address ("Failed to open http://h/live/U X/PW Y.", "Bad path (http://h/live/U
    // X/PW Y)"): curl's closing bracket stays, libmpv's closing "." goes with the password, which
    // may well end in one. Prose may run so too ("see http://h/live/news and more/later today")
    // and loses its last words then: a password in the clear is the worse fault. The password's
    // words are lazy here, so that they leave the bracket; spaces still split them one way only.
    { R"re(([a-zA-Z][a-zA-Z0-9+.-]*://[^/\s?#"']+(?:/[^/\s?#"']+)*?/)re" VEXA_STREAM_KINDS
      "/)" VEXA_SPACED_SEGMENT "/(?:[^/\\s?#\"']+?|[ \\t]++" VEXA_LAZY_SPACED_WORD
      ")(?:[ \\t]++" VEXA_LAZY_SPACED_WORD R"re()*?(?=\)?(?:[\r\n]|$)))re",
        0, "***/***", SCHEME_SEPARATOR | STREAM_KIND_PATH, MaskForm::PathSegments },
    // ... and such a path without its address, as curl quotes one given without a scheme
    // ("Bad scheme (/live/ USER X/PASS X/5.ts)"): then the stream's file, an id with a media
    // extension, must follow, since a sentence may well say "/live/ at 9/10/11". Within a few
    // segments: a timeshift's duration and start come before it ("60/2024-01-01:10-00/5.ts"),
    // and a look to the end of a long run ("/live/1/live/1…") from each kind would cost the run's
    // length squared.
    { "(/" VEXA_STREAM_KINDS "/)" VEXA_SPACED_SEGMENT "/" VEXA_SPACED_SEGMENT
      R"re(/(?=\d\S{0,40}?\.)re" VEXA_MEDIA_EXTENSIONS R"re((?!\w)))re",
        0, "***/***/", STREAM_KIND_PATH | MEDIA_EXTENSION, MaskForm::PathSegments },
    // Stream paths: user and password as the two segments after the kind.
    { "(/" VEXA_STREAM_KINDS R"re(/)[^/\s]+/[^/\s]+/)re", 0, "***/***/", STREAM_KIND_PATH,
        MaskForm::PathSegments },
    // ... also when the address ends right after them; a closing bracket after it stays
    // ("Bad path (http://h/live/a/b)").
    { "(/" VEXA_STREAM_KINDS R"re(/)[^/\s?#"']+/[^/\s?#"']+?(?=\)?(?:$|[\s?#"'])))re", 0, "***/***",
        STREAM_KIND_PATH, MaskForm::PathSegments },
    // The short form of panel stream addresses that many M3U exports use: right after the
    // host, user and password, then the numeric stream id. Without a port the id must end in
    // a media extension (in any case), so that a web service's "/3/movie/550" keeps its path.
    // The id ends at any character that cannot continue it: sentence punctuation as in
    // libmpv's "Failed to open http://.../2.ts.", brackets and quotes of a title tag such as
    // "Now <http://.../2>", or a further "/" (which masks a few ordinary paths too; a leaked
    // password is the worse fault). The host may be a bracketed IPv6 address, and may follow
    // a user part, which a later rule masks. User and password may hold spaces, as above.
    { R"re(([a-zA-Z][a-zA-Z0-9+.-]*://(?:(?:[^/\s?#"'@]+@)?(?:[^/\s?#"':@\[\]]+|\[[^\]/\s?#"'@]+\]):\d{1,5}/(?=)re" VEXA_SPACED_SEGMENT
      "/" VEXA_SPACED_SEGMENT R"re(/\d+(?:\.\w{1,5})?(?!\w))|[^/\s?#"']+/(?=)re" VEXA_SPACED_SEGMENT
      "/" VEXA_SPACED_SEGMENT R"re(/\d+\.)re" VEXA_MEDIA_EXTENSIONS R"re((?!\w)))))re" VEXA_SPACED_SEGMENT
      "/" VEXA_SPACED_SEGMENT "/",
        0, "***/***/", SCHEME_SEPARATOR, MaskForm::Shape },
    // A credential key (or any key that ends in a credential word) after "?" or "&", or after
    // ";" or "#" (settings and fragments), a credential key word at the start of the text, a
    // query-only key after its separator, "hmac" after a signed-address token's "~", or one of
    // our own names anywhere. Its value runs to the next literal separator: an encoded "&"
    // ("%26") inside it is part of the secret, as in an Xtream password sent percent-encoded. A password sent
    // unencoded may hold a literal "&" or spaces: the value runs on over an "&" that starts no
    // "name=" pair, and over spaces when plain words, however many, and then a "&name=" pair
    // follow, as in the rest of the same address. This rule takes the values that go on over
    // spaces, the next one the rest. Words that no pair follows are looked along once: every
    // key among them (" ~hmac%3D1 ~hmac%3D2 …") would meet the same last word and the same
    // want of a pair, so a failure goes on searching behind the value ((*SKIP)), and then from
    // the last two words, where a key's value may run past the last word ("# key%3Dv=w x&y=1").
    { "(" VEXA_CREDENTIAL_KEY ")" VEXA_CREDENTIAL_VALUE "(*SKIP)(?:[ \\t]++" VEXA_VALUE_WORD
      "(?=[ \\t]++" VEXA_VALUE_WORD "[ \\t]++[^\\s&;\"')?=:]))*+(*SKIP)(?:[ \\t]++" VEXA_VALUE_WORD
      "(?=[ \\t]++[^\\s&;\"')?=:]))?+[ \\t]++" VEXA_VALUE_WORD "(?=&[\\w.~%-]+=)",
        PCRE2_CASELESS, "***", EQUALS | SPACED_VALUE, MaskForm::Value },
    { "(" VEXA_CREDENTIAL_KEY ")" VEXA_CREDENTIAL_VALUE, PCRE2_CASELESS, "***", EQUALS, MaskForm::Value },
    // ... and after an encoded "?" or "&" (or ";"), as in an address passed inside another,
    // where an encoded "&" ends the value.
    { "((?:%3[Ff]|%26)" VEXA_KEY_NAME "(?:=|%3[Dd])" VEXA_QUERY_KEY_CALLOUT "|%3[Bb]" VEXA_KEY_NAME
      "(?:=|%3[Dd])" VEXA_OTHER_KEY_CALLOUT ")(?:(?!%26)[^&;\\s\"')])+",
        0, "***", ENCODED_QUERY_SEPARATOR | EQUALS, MaskForm::Value },
    // User and password before the host. The password may hold a space, "@" or a quote, so
    // the last "@" before something that looks like the host ends it; a lone user name or
    // token before "@" is masked too, up to its last "@" before the host. A user name may
    // hold an "@" too ("alice@corp:pw@h"), when a password follows it.
    // A "/" inside the password is taken only when an "@" follows before any white space,
    // and never right after digits that are a port ("host:8080/a@b" names no password, nor
    // does "see http://h.example:8080 and http://bob:pw@h/x" before bob's). A "%" in the host
    // is a bracketed IPv6 address's zone ("[fe80::1%25lo]").
    { "(://)(?:[^/\\s:]+:(?!" VEXA_PORT_END ")" VEXA_PASSWORD
      R"re(|[^/\s:]+)@(?=[\w.\-\[\]:%]*(?:[/?#\s"'),]|$)))re" VEXA_PASSWORD_DEFINITION,
        0, "***@", SCHEME_SEPARATOR | AT, MaskForm::UserPart },
    // The same inside an address passed percent-encoded in another's query
    // ("?url=http%3A%2F%2Fu%3Apw%40h%2Fx.ts"): an encoded user part up to the last "%40"
    // before an encoded host, with no "%2F" in the user and none after the port's digits.
    { "(%3[Aa]%2[Ff]%2[Ff])(?:(?:[^%/@:\\s&\"']|%(?!3[Aa]|2[Ff]|40))++"
      "(?:%3[Aa](?!\\d{1,5}" VEXA_ENCODED_HOST_END ")(?:(?!%3[Aa]%2[Ff]%2[Ff])[^/\\s&\"']){0,256}?)?)"
      "%40(?=" VEXA_ENCODED_HOST VEXA_ENCODED_HOST_END ")",
        0, "***%40", ENCODED_SCHEME_SEPARATOR | ENCODED_AT, MaskForm::UserPart },
    // Stream paths of such an address: the two segments after the kind, "%2F" between them.
    { "((?:/|%2[Ff])" VEXA_STREAM_KINDS "(?:/|%2[Ff]))" VEXA_ENCODED_SEGMENT "%2[Ff]" VEXA_ENCODED_SEGMENT, 0,
        "***%2F***", ENCODED_STREAM_KIND_PATH | ENCODED_SLASH, MaskForm::PathSegments },
    // ... and its short panel form, as for a raw address above.
    { "(%3[Aa]%2[Ff]%2[Ff](?:(?:[^%/\\s&\"']|%(?!40|2[Ff]))++%40)?" VEXA_ENCODED_HOST
      "(?:%3[Aa]\\d{1,5}%2[Ff](?=" VEXA_ENCODED_SEGMENT "%2[Ff]" VEXA_ENCODED_SEGMENT
      "%2[Ff]\\d+(?:\\.\\w{1,5})?(?!\\w))|%2[Ff](?=" VEXA_ENCODED_SEGMENT "%2[Ff]" VEXA_ENCODED_SEGMENT
      "%2[Ff]\\d+\\." VEXA_MEDIA_EXTENSIONS "(?!\\w))))" VEXA_ENCODED_SEGMENT "%2[Ff]" VEXA_ENCODED_SEGMENT
      "%2[Ff]",
        0, "***%2F***%2F", ENCODED_SCHEME_SEPARATOR, MaskForm::Shape },
    // JSON web tokens. Every start inside the first part's run ("eyJeyJ…") would meet the same
    // rest, so a failure after the run goes on searching behind it ((*SKIP)).
    { R"(()eyJ[A-Za-z0-9_-]{4,}+(*SKIP)\.[A-Za-z0-9_-]{4,}+\.[A-Za-z0-9_-]*+)", 0, "eyJ***", JSON_WEB_TOKEN,
        MaskForm::WebToken },
    // Authorization headers of any scheme, in any case ("Authorization: bearer …", "Token …",
    // "Digest username=…, response=…", "Proxy-Authorization", "X-Emby-Authorization"): the
    // credentials after the scheme, a token or the whole list of parameters. A value alone is
    // the credential itself ("Authorization: 0123abcd"). A token masked above stays as it is.
    { "(" VEXA_HEADER_NAME R"re((?<=(?i)authorization)[ \t]*+:[ \t]*+(?:[\w.+-]++[ \t]++(?=[^\s*])|)re"
      R"re((?=[\w.~+/-]++=*+[ \t]*+(?:$|[\r\n"',;)\]}>]))))(?![\w.~+/-]*+\*\*\*))re"
      R"re((?:[\w-]++[ \t]*+=[ \t]*+(?:"(?:[^"\\\r\n]|\\.)*+"|[^\s,"]*+))re"
      R"re((?:[ \t]*+,[ \t]*+[\w-]++[ \t]*+=[ \t]*+(?:"(?:[^"\\\r\n]|\\.)*+"|[^\s,"]*+))*+|[\w.~+/-]++=*+))re",
        0, "***", AUTHORIZATION_NAME, MaskForm::Value },
    // Headers whose value is a credential ("X-Auth-Token: …", "X-Api-Key: …"), by their name
    // in any spelling (is_credential_key). A name of one word ("Token:") counts only at the
    // start of a line: in prose "the token: …" is a sentence.
    { "(" VEXA_HEADER_NAME R"re([ \t]*+:[ \t]*+)re" VEXA_HEADER_CALLOUT
      R"re()(?![^\s"',;]*+\*\*\*)[^\s"',;]++)re",
        0, "***", TOKEN_HEADER_NAME, MaskForm::Value },
    // Session and login cookies in a "Cookie" or "Set-Cookie" header ("PHPSESSID=…",
    // "JSESSIONID=…", "session=…"), by their name (is_credential_key); the header's other
    // cookies and attributes stay. Cookie values hold no white space, so a value never runs
    // into the next header.
    { R"re(((?<![\w-])(?i:(?:set-)?cookie)[ \t]*+:[ \t]*+)re" VEXA_COOKIE_PAIRS, 0, "***",
        COOKIE_NAME | EQUALS, MaskForm::Value },
    // ... and those after a masked one in the same header, each masked in turn.
    { R"re(((?<=\*\*\*);[ \t]*+)re" VEXA_COOKIE_PAIRS, 0, "***", COOKIE_NAME | EQUALS, MaskForm::Value },
    // Bearer and Basic credentials outside a header (token68 characters); a token masked above
    // stays as it is.
    { R"((\b(?:Bearer|Basic)[ \t]+)(?![\w.~+/-]*\*\*\*)[\w.~+/-]{8,}=*)", 0, "***", AUTHORIZATION_SCHEME,
        MaskForm::Value },
    // JSON fields that hold a credential, by their name in any spelling (is_credential_key),
    // ours among them, and a PIN. A value that the end of the text cuts off is masked too: a
    // long one may run past a part cut from a longer text.
    { R"re(("([^"\\\r\n]{1,128}+)"\s*+:\s*+")re" VEXA_JSON_FIELD_CALLOUT
      R"re()(?:[^"\\]++|\\.)*+(?:"|\\?$))re",
        0, "***\"", QUOTE | COLON, MaskForm::JsonString },
    // ... and percent-encoded, as JSON passed in an address's query ("?data=%7B%22token%22%3A%22…"):
    // the value up to its encoded closing quote.
    { R"re((%22((?:[^%"\\\s&]|%(?!22)[0-9A-Fa-f]{2}){1,128}+)%22)re"
      R"re((?:%20|\+)*+%3[Aa](?:%20|\+)*+%22)re" VEXA_JSON_FIELD_CALLOUT
      R"re()(?:[^%&\s"']|%(?!22)[0-9A-Fa-f]{2}|%(?![0-9A-Fa-f]{2}))++)re",
        0, "***", ENCODED_QUOTE, MaskForm::Value },
} };

// A stream's name as libmpv derives it from an address that ends after its host, scheme and
// path gone ("u:pw@host:1" of "http://u:pw@host:1"): the whole text is a user part, "@" and a
// host. A whole title may be a mail address or words too, so the user part must show itself:
// a colon followed by a password; or a port after the host, where words may come before the
// "@" ("pw @host:1"); or, for one word alone, a host with a dot or brackets ("bob@h.example" is
// masked, "Breakfast@Tiffany" and "mail bob@h.example" are not).
#define VEXA_NAME_HOST R"re((?:[\w.\-]+|\[[^\]/\s@]*\]))re"
constexpr Rule STREAM_NAME_RULE
    = { "^()(?:[^/\\r\\n:]*+:(?!\\s)[^/\\r\\n]*@(?=" VEXA_NAME_HOST "(?::\\d{1,5})?$)"
        "|[^/\\r\\n]+@(?=" VEXA_NAME_HOST ":\\d{1,5}$)"
        R"re(|[^/\s]+@(?=(?:[\w\-]+\.[\w.\-]*|\[[^\]/\s@]*\])$)))re",
          0, "***@", 0, MaskForm::UserPart };
#undef VEXA_NAME_HOST

#undef VEXA_STREAM_KINDS
#undef VEXA_MEDIA_EXTENSIONS
#undef VEXA_SPACED_WORD
#undef VEXA_LAZY_SPACED_WORD
#undef VEXA_SPACED_SEGMENT
#undef VEXA_USER_WORD
#undef VEXA_USER_SPACED_WORDS
#undef VEXA_USER_LOOSE_WORD
#undef VEXA_PASSWORD
#undef VEXA_PASSWORD_DEFINITION
#undef VEXA_PORT_END
#undef VEXA_HOST_GOING_ON
#undef VEXA_ENCODED_HOST
#undef VEXA_ENCODED_HOST_END
#undef VEXA_ENCODED_SEGMENT
#undef VEXA_CREDENTIAL_KEY
#undef VEXA_KEY_NAME
#undef VEXA_TEXT_START_KEY_NAME
#undef VEXA_QUERY_KEY_CALLOUT
#undef VEXA_OTHER_KEY_CALLOUT
#undef VEXA_TEXT_START_KEY_CALLOUT
#undef VEXA_JSON_FIELD_CALLOUT
#undef VEXA_HEADER_CALLOUT
#undef VEXA_COOKIE_CALLOUT
#undef VEXA_HEADER_NAME
#undef VEXA_COOKIE_PAIRS
#undef VEXA_CREDENTIAL_VALUE
#undef VEXA_VALUE_WORD

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

using CompiledRule = std::unique_ptr<pcre2_code, CodeFree>;

// The offsets a match reports: the whole match and every group of a rule (the names their
// callouts judge are groups too).
constexpr std::uint32_t MATCH_PAIRS = 8;
using CompiledRules = std::array<CompiledRule, RULES.size()>;

CompiledRule compile_rule(const Rule& rule)
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    // MATCH_INVALID_UTF: texts from providers may hold broken UTF-8, and their secrets must
    // still be masked rather than the match failing.
    const std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | rule.options;
    pcre2_code* code = pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(rule.pattern), PCRE2_ZERO_TERMINATED, options, &error, &offset, nullptr);
    if (code == nullptr) {
        // A fixed pattern that does not compile is a programming error.
        std::fprintf(stderr, "redaction pattern %s does not compile (error %d)\n", rule.pattern, error);
        std::abort();
    }
    std::uint32_t groups = 0;
    if (pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups) != 0 || groups >= MATCH_PAIRS) {
        // A match with more groups than the match data holds reports no offsets.
        std::fprintf(stderr, "redaction pattern %s has %u groups\n", rule.pattern, groups);
        std::abort();
    }
    // Without JIT (unsupported platform) the interpreter gives the same results.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return CompiledRule(code);
}

// Compiled once, on first use; read-only afterwards, so every thread shares them.
const CompiledRules& compiled_rules()
{
    static const CompiledRules rules = [] {
        CompiledRules compiled;
        for (std::size_t i = 0; i < RULES.size(); ++i)
            compiled[i] = compile_rule(RULES[i]);
        return compiled;
    }();
    return rules;
}

const pcre2_code* compiled_stream_name_rule()
{
    static const CompiledRule rule = compile_rule(STREAM_NAME_RULE);
    return rule.get();
}

// A search that stops short of its answer must not pass the rest of the text on unmasked: JIT
// matching of a long run of repeated groups outgrows the 32 KiB stack PCRE2 gives it by default
// (a thousand "&" in a query, a few thousand letters in a quoted value). Such a search is run
// again on a JIT stack sized for the text, then by the interpreter, whose backtracking lives on
// the heap, within these bounds; only what fails all three is failed.
// The match limit (steps of backtracking) grows with the text as well: ten million, PCRE2's
// default, is a few mebibytes of text for some rules.
constexpr std::size_t MIN_JIT_STACK_BYTES = 256 * 1024;
constexpr std::size_t MAX_JIT_STACK_BYTES = 64 * 1024 * 1024;
constexpr std::uint32_t INTERPRETER_HEAP_KIB = 256 * 1024;
constexpr std::uint32_t MIN_MATCH_STEPS = 10'000'000;
constexpr std::size_t MATCH_STEPS_PER_BYTE = 64;

std::uint32_t match_steps_for(std::size_t text_bytes)
{
    return static_cast<std::uint32_t>(std::clamp<std::size_t>(
        text_bytes * MATCH_STEPS_PER_BYTE, MIN_MATCH_STEPS, std::numeric_limits<std::uint32_t>::max()));
}

// Tests shrink every bound to nothing, so that no search can finish.
std::atomic<bool> s_searches_starved { false };

struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

struct MatchContextFree {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

struct JitStackFree {
    void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};

// The numbers of the callouts in the rules' patterns (VEXA_…_CALLOUT).
enum Callout : std::uint32_t { QUERY_KEY = 1, OTHER_KEY, JSON_FIELD, HEADER, COOKIE, TEXT_START_KEY };

// Whether the name before the callout holds a credential where it stands: 0 goes on matching,
// 1 fails this way (PCRE2's callout contract). The name is the group closed last.
int judge_name(pcre2_callout_block* block, void*)
{
    const std::uint32_t group = block->capture_last;
    if (group == 0)
        return 1;
    const std::size_t begin = block->offset_vector[2 * group], end = block->offset_vector[2 * group + 1];
    const std::string_view subject(reinterpret_cast<const char*>(block->subject), block->subject_length);
    const std::string_view name = subject.substr(begin, end - begin);
    switch (block->callout_number) {
    case QUERY_KEY:
        return is_credential_key(name, KeyPlace::Query) ? 0 : 1;
    case OTHER_KEY:
        return is_credential_key(name, KeyPlace::Other) ? 0 : 1;
    case TEXT_START_KEY:
        return is_credential_key(name, KeyPlace::TextStart) ? 0 : 1;
    case JSON_FIELD:
        return is_credential_key(name, KeyPlace::JsonField) ? 0 : 1;
    case HEADER: {
        // A name of one word is a header's only at the start of a line.
        const bool compound = name.find_first_of("-_") != std::string_view::npos;
        const bool line_start = begin == 0 || subject[begin - 1] == '\n' || subject[begin - 1] == '\r';
        return (compound || line_start) && is_credential_key(name, KeyPlace::Header) ? 0 : 1;
    }
    case COOKIE:
        return is_credential_key(name, KeyPlace::Cookie) ? 0 : 1;
    default:
        return 1;
    }
}

// A match context that judges names: without one, PCRE2 skips the callouts, and every name
// would pass.
pcre2_match_context* judging_context()
{
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    if (context != nullptr)
        pcre2_set_callout(context, judge_name, nullptr);
    return context;
}

// Scratch space of one thread, so that calls never wait for each other. The JIT stack and the
// contexts are made only for a search that needs them, and kept for the thread's next one.
struct Scratch {
    std::unique_ptr<pcre2_match_data, MatchDataFree> data { pcre2_match_data_create(MATCH_PAIRS, nullptr) };
    std::unique_ptr<pcre2_match_context, MatchContextFree> context { judging_context() };
    std::unique_ptr<pcre2_jit_stack, JitStackFree> jit_stack;
    std::size_t jit_stack_bytes = 0;
    std::unique_ptr<pcre2_match_context, MatchContextFree> jit_context;
    std::unique_ptr<pcre2_match_context, MatchContextFree> interpreter_context;
};

Scratch& thread_scratch()
{
    thread_local Scratch scratch;
    return scratch;
}

// A context whose JIT stack takes a search of this text, or none when it cannot be had.
pcre2_match_context* jit_context_for(Scratch& scratch, std::size_t text_bytes)
{
    const std::size_t wanted = std::clamp(text_bytes * 64, MIN_JIT_STACK_BYTES, MAX_JIT_STACK_BYTES);
    if (scratch.jit_stack_bytes < wanted || !scratch.jit_context) {
        // The stack is reserved whole but mapped as the search grows into it.
        scratch.jit_stack.reset(pcre2_jit_stack_create(32 * 1024, wanted, nullptr));
        scratch.jit_stack_bytes = scratch.jit_stack ? wanted : 0;
        if (!scratch.jit_context)
            scratch.jit_context.reset(judging_context());
        if (!scratch.jit_stack || !scratch.jit_context)
            return nullptr;
        pcre2_jit_stack_assign(scratch.jit_context.get(), nullptr, scratch.jit_stack.get());
    }
    pcre2_set_match_limit(scratch.jit_context.get(), match_steps_for(text_bytes));
    return scratch.jit_context.get();
}

pcre2_match_context* interpreter_context(Scratch& scratch, std::size_t text_bytes)
{
    if (!scratch.interpreter_context) {
        scratch.interpreter_context.reset(judging_context());
        if (!scratch.interpreter_context)
            return nullptr;
        pcre2_set_heap_limit(scratch.interpreter_context.get(), INTERPRETER_HEAP_KIB);
    }
    pcre2_set_match_limit(scratch.interpreter_context.get(), match_steps_for(text_bytes));
    return scratch.interpreter_context.get();
}

enum class Search { Found, NotFound, Failed };

Search search_result(int result)
{
    if (result > 0)
        return Search::Found;
    return result == PCRE2_ERROR_NOMATCH ? Search::NotFound : Search::Failed;
}

Search find(const pcre2_code* code, std::string_view text, std::size_t from, Scratch& scratch)
{
    const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    pcre2_match_data* data = scratch.data.get();
    if (s_searches_starved.load(std::memory_order_relaxed)) {
        // Every bound at its least: the interpreter may take no step.
        std::unique_ptr<pcre2_match_context, MatchContextFree> starved(judging_context());
        if (!starved)
            return Search::Failed;
        pcre2_set_match_limit(starved.get(), 1);
        return search_result(pcre2_match(code, subject, text.size(), from, PCRE2_NO_JIT, data, starved.get()));
    }
    Search found
        = search_result(pcre2_match(code, subject, text.size(), from, 0, data, scratch.context.get()));
    if (found != Search::Failed)
        return found;
    if (pcre2_match_context* context = jit_context_for(scratch, text.size() - from)) {
        found = search_result(pcre2_match(code, subject, text.size(), from, 0, data, context));
        if (found != Search::Failed)
            return found;
    }
    if (pcre2_match_context* context = interpreter_context(scratch, text.size() - from))
        found = search_result(pcre2_match(code, subject, text.size(), from, PCRE2_NO_JIT, data, context));
    return found;
}

// The mask that stands for the rest of a text that a rule could not search to its end.
constexpr std::string_view UNSEARCHED_MASK = "***";

// Whether the text at the position starts with the word, in any ASCII case (the word in lower case).
bool starts_caseless(std::string_view text, std::size_t at, std::string_view word)
{
    if (text.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (util::lower_ascii(text[at + i]) != word[i])
            return false;
    return true;
}

bool starts_encoded(std::string_view text, std::size_t at, std::string_view hex)
{
    return text.size() - at > hex.size() && text[at] == '%' && starts_caseless(text, at + 1, hex);
}

// The words of VEXA_STREAM_KINDS and VEXA_MEDIA_EXTENSIONS.
constexpr std::string_view STREAM_KIND_WORDS[] = { "live", "movie", "series", "timeshift", "hls", "play" };
constexpr std::string_view MEDIA_EXTENSION_WORDS[]
    = { "ts", "m3u", "mp4", "mkv", "avi", "flv", "mov", "webm", "mpd" };

// The length of the word of the list that starts at the position, or 0.
std::size_t word_at(std::string_view text, std::size_t at, std::span<const std::string_view> words)
{
    if (at >= text.size())
        return 0;
    const char first = util::lower_ascii(text[at]);
    for (const std::string_view word : words)
        if (word[0] == first && starts_caseless(text, at, word))
            return word.size();
    return 0;
}

// The header names of enum Literal that the word before the ":" at the position may be, read
// backwards as the rules judge names: in lower case (the long s and the Kelvin sign as "s" and
// "k"), with "_" and "-" left out, and white space before the ":" passed over. It may find a
// name where a rule finds none ("author-ization"), never the other way round.
std::uint32_t header_name_literals(std::string_view text, std::size_t colon)
{
    std::size_t at = colon;
    while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t'))
        --at;
    // Most colons follow a word that ends in none of the words' last letters ("http:", "3:").
    static const std::array<bool, 256> LAST_LETTERS = [] {
        std::array<bool, 256> last {};
        auto add = [&](std::string_view word) {
            last[static_cast<unsigned char>(word.back())] = true;
            last[static_cast<unsigned char>(word.back() - 'a' + 'A')] = true;
        };
        add("authorization");
        add("cookie");
        for (const std::string_view ending : credential_header_endings())
            add(ending);
        return last;
    }();
    if (at == 0 || !LAST_LETTERS[static_cast<unsigned char>(text[at - 1])])
        return 0;
    // The name's last letters, last first, as far as the longest word looked for.
    constexpr std::size_t LONGEST = 16;
    std::array<char, LONGEST> last {};
    std::size_t letters = 0;
    while (at > 0 && letters < LONGEST) {
        const char c = text[at - 1];
        if (c == '-' || c == '_') {
            --at;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            last[letters++] = util::lower_ascii(c);
            --at;
        } else if (at >= 2 && text.substr(at - 2, 2) == "\u017F") {
            last[letters++] = 's';
            at -= 2;
        } else if (at >= 3 && text.substr(at - 3, 3) == "\u212A") {
            last[letters++] = 'k';
            at -= 3;
        } else {
            break;
        }
    }
    auto ends_with = [&](std::string_view word) {
        // A word longer than is read here is taken as there: the rule judges the name.
        if (word.size() > LONGEST)
            return true;
        if (word.size() > letters)
            return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (last[i] != word[word.size() - 1 - i])
                return false;
        return true;
    };
    std::uint32_t found = 0;
    if (ends_with("authorization"))
        found |= AUTHORIZATION_NAME;
    if (ends_with("cookie"))
        found |= COOKIE_NAME;
    for (const std::string_view word : credential_header_endings())
        if (ends_with(word))
            found |= TOKEN_HEADER_NAME;
    return found;
}

// The bytes that start a literal, and the literals that each may start.
constexpr std::string_view LITERAL_STARTS = ":@=\"eB/%.\xC5\xE2";
constexpr std::array<std::uint32_t, 256> LITERALS_STARTED_BY = [] {
    std::array<std::uint32_t, 256> literals {};
    literals[':'] = COLON | SCHEME_SEPARATOR | AUTHORIZATION_NAME | TOKEN_HEADER_NAME | COOKIE_NAME;
    literals['@'] = AT;
    literals['='] = EQUALS;
    literals['"'] = QUOTE;
    literals['e'] = JSON_WEB_TOKEN;
    literals['B'] = AUTHORIZATION_SCHEME;
    literals['/'] = STREAM_KIND_PATH | ENCODED_STREAM_KIND_PATH;
    literals['%'] = ENCODED_QUERY_SEPARATOR | ENCODED_SLASH | ENCODED_STREAM_KIND_PATH | EQUALS
        | ENCODED_SCHEME_SEPARATOR | ENCODED_AT | ENCODED_QUOTE;
    literals['.'] = MEDIA_EXTENSION;
    literals[0xC5] = STREAM_KIND_PATH | ENCODED_STREAM_KIND_PATH | MEDIA_EXTENSION;
    literals[0xE2] = MEDIA_EXTENSION;
    return literals;
}();

constexpr std::uint32_t ALL_LITERALS = (SPACED_VALUE << 1) - 1;

// The literals of enum Literal that the text holds, of those wanted (and perhaps others). A
// text of a mebibyte is scanned again after rules that change it, so the scan goes from one
// byte that starts a wanted literal to the next of its kind (memchr: a byte the text lacks, as
// it lacks most, costs little), and no further once it has found what that byte may start.
std::uint32_t literals_in(std::string_view text, std::uint32_t wanted = ALL_LITERALS)
{
    std::uint32_t found = 0;
    // A kind after "/" or "%2F", and before either.
    auto kind_after = [&](std::size_t at, bool encoded_before) {
        const std::size_t kind = word_at(text, at, STREAM_KIND_WORDS);
        if (kind == 0)
            return;
        const std::size_t after = at + kind;
        const bool slash_after = after < text.size() && text[after] == '/';
        if (slash_after && !encoded_before)
            found |= STREAM_KIND_PATH;
        if (slash_after || starts_encoded(text, after, "2f"))
            found |= ENCODED_STREAM_KIND_PATH;
    };
    // What the byte at the position starts.
    auto look_at = [&](std::size_t at) {
        switch (text[at]) {
        case ':':
            found |= COLON;
            if (text.substr(at + 1, 2) == "//")
                found |= SCHEME_SEPARATOR;
            else
                found |= header_name_literals(text, at);
            break;
        case '@':
            found |= AT;
            break;
        case '=':
            found |= EQUALS;
            break;
        case '"':
            found |= QUOTE;
            break;
        case 'e':
            if (text.substr(at, 3) == "eyJ")
                found |= JSON_WEB_TOKEN;
            break;
        case 'B':
            if (text.substr(at, 6) == "Bearer" || text.substr(at, 5) == "Basic")
                found |= AUTHORIZATION_SCHEME;
            break;
        case '/':
            if (!(found & STREAM_KIND_PATH))
                kind_after(at + 1, false);
            break;
        case '%': {
            if (at + 2 >= text.size())
                break;
            const char high = text[at + 1], low = util::lower_ascii(text[at + 2]);
            if (high == '2') {
                if (low == '2')
                    found |= ENCODED_QUOTE;
                if (low == '6')
                    found |= ENCODED_QUERY_SEPARATOR;
                if (low == 'f') {
                    found |= ENCODED_SLASH;
                    if (!(found & ENCODED_STREAM_KIND_PATH))
                        kind_after(at + 3, true);
                }
            } else if (high == '3') {
                if (low == 'd')
                    found |= EQUALS;
                if (low == 'f')
                    found |= ENCODED_QUERY_SEPARATOR;
                if (low == 'a' && starts_encoded(text, at + 3, "2f%2f"))
                    found |= ENCODED_SCHEME_SEPARATOR;
            } else if (high == '4' && low == '0') {
                found |= ENCODED_AT;
            }
            break;
        }
        case '.':
            if (word_at(text, at + 1, MEDIA_EXTENSION_WORDS) != 0)
                found |= MEDIA_EXTENSION;
            break;
        // Where the rules' caseless words may hold a long s ("\u017F") or a Kelvin sign
        // ("\u212A"), they may match.
        case '\xC5':
            if (text.substr(at, 2) == "\u017F")
                found |= STREAM_KIND_PATH | ENCODED_STREAM_KIND_PATH | MEDIA_EXTENSION;
            break;
        case '\xE2':
            if (text.substr(at, 3) == "\u212A")
                found |= MEDIA_EXTENSION;
            break;
        default:
            break;
        }
    };
    for (const char start : LITERAL_STARTS) {
        const std::uint32_t started = LITERALS_STARTED_BY[static_cast<unsigned char>(start)] & wanted;
        for (std::size_t at = text.find(start); at != std::string_view::npos && (found & started) != started;
             at = text.find(start, at + 1))
            look_at(at);
        if ((found & wanted) == wanted)
            break;
    }
    if (wanted & SPACED_VALUE & ~found) {
        std::size_t equals = text.find('=');
        for (std::size_t at = text.find('%'); at != std::string_view::npos && at < equals;
             at = text.find('%', at + 1))
            if (starts_encoded(text, at, "3d"))
                equals = at;
        const std::size_t ampersand = text.rfind('&');
        if (equals != std::string_view::npos && ampersand != std::string_view::npos && equals < ampersand) {
            const std::string_view between = text.substr(equals, ampersand - equals);
            if (between.find(' ') != std::string_view::npos || between.find('\t') != std::string_view::npos)
                found |= SPACED_VALUE;
        }
    }
    return found;
}

// The part of a text that a rule masks: [begin, end) becomes the mask.
struct Replacement {
    std::size_t begin = 0, end = 0;
    std::string_view mask;
    MaskForm form = MaskForm::Value;
};

// Every replacement one rule makes, or nothing when the rule changes nothing. Where the rule
// cannot finish its search, the text from the point it had reached is masked.
std::optional<std::vector<Replacement>> rule_replacements(
    const Rule& rule, const pcre2_code* code, std::string_view text)
{
    Scratch& scratch = thread_scratch();
    if (!scratch.data || !scratch.context)
        return std::vector<Replacement> { { 0, text.size(), UNSEARCHED_MASK, MaskForm::Shape } };
    Search found = find(code, text, 0, scratch);
    if (found == Search::NotFound)
        return std::nullopt;

    std::vector<Replacement> replacements;
    std::size_t copied = 0;
    // A value that is already the mask is no change, so redacting twice copies nothing.
    bool changed = false;
    while (found == Search::Found) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(scratch.data.get());
        const std::size_t end = ovector[1], group_end = ovector[3];
        // Group 1 starts the match and is kept as it stands.
        if (group_end < end) {
            replacements.push_back({ group_end, end, rule.mask, rule.form });
            changed = changed || text.substr(group_end, end - group_end) != rule.mask;
        }
        copied = end;
        // No rule can match the empty text, so the search always moves forward.
        found = copied < text.size() ? find(code, text, copied, scratch) : Search::NotFound;
    }
    if (found == Search::Failed) {
        replacements.push_back({ copied, text.size(), UNSEARCHED_MASK, MaskForm::Shape });
        changed = changed || text.substr(copied) != UNSEARCHED_MASK;
    }
    if (!changed)
        return std::nullopt;
    return replacements;
}

std::string replaced_text(std::string_view text, std::span<const Replacement> replacements)
{
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const Replacement& replacement : replacements) {
        out.append(text.substr(copied, replacement.begin - copied));
        out.append(replacement.mask);
        copied = replacement.end;
    }
    out.append(text.substr(copied));
    return out;
}

// The text with one rule applied, or nothing when the rule changes nothing.
std::optional<std::string> applied(const Rule& rule, const pcre2_code* code, std::string_view text)
{
    const auto replacements = rule_replacements(rule, code, text);
    if (!replacements)
        return std::nullopt;
    return replaced_text(text, *replacements);
}

// A stretch of a text as the rules leave it: copied from the original text (from origin), or a
// mask that stands for the original bytes [origin, origin_end).
struct Piece {
    std::size_t length = 0;
    std::size_t origin = 0, origin_end = 0;
    bool mask = false;
};

using Pieces = std::vector<Piece>;

// Walks the pieces of a text by position, forward only.
class PieceCursor {
public:
    explicit PieceCursor(const Pieces& pieces)
        : m_pieces(pieces)
    {
    }

    // The piece that holds the byte at the position, and the byte's offset in it.
    const Piece& at(std::size_t position, std::size_t& offset)
    {
        while (m_start + m_pieces[m_index].length <= position) {
            m_start += m_pieces[m_index].length;
            ++m_index;
        }
        offset = position - m_start;
        return m_pieces[m_index];
    }

private:
    const Pieces& m_pieces;
    std::size_t m_index = 0, m_start = 0;
};

// The pieces of a text of the given size after the replacements, from its pieces before them;
// with `masks`, each replacement's stretch of the original text is added to them too.
Pieces replaced_pieces(const Pieces& pieces, std::size_t size, std::span<const Replacement> replacements,
    std::vector<RuleMask>* masks = nullptr, std::size_t rule = 0)
{
    Pieces out;
    out.reserve(pieces.size() + 2 * replacements.size());
    PieceCursor cursor(pieces);
    std::size_t at = 0;
    auto keep_to = [&](std::size_t to) {
        while (at < to) {
            std::size_t offset = 0;
            const Piece& piece = cursor.at(at, offset);
            const std::size_t taken = std::min(to - at, piece.length - offset);
            out.push_back(piece.mask
                    ? Piece { taken, piece.origin, piece.origin_end, true }
                    : Piece { taken, piece.origin + offset, piece.origin + offset + taken, false });
            at += taken;
        }
    };
    for (const Replacement& replacement : replacements) {
        keep_to(replacement.begin);
        std::size_t offset = 0;
        const Piece& first = cursor.at(replacement.begin, offset);
        const std::size_t origin = first.mask ? first.origin : first.origin + offset;
        const Piece& last = cursor.at(replacement.end - 1, offset);
        const std::size_t origin_end = last.mask ? last.origin_end : last.origin + offset + 1;
        out.push_back({ replacement.mask.size(), origin, origin_end, true });
        if (masks != nullptr)
            masks->push_back({ origin, origin_end, replacement.form, rule });
        at = replacement.end;
    }
    keep_to(size);
    return out;
}

// The rules' output with whatever it copied from inside a known secret masked too. What a rule
// masked stays as the rule wrote it, and a secret's stretch beside a mask adds no mask of its
// own ("***" rather than "******"). Stops showing the original text at the byte `limit`: `cut`
// is the length of the output before it.
std::string with_secrets_masked(std::string_view text, const Pieces& pieces,
    std::span<const SecretSpan> secrets, std::size_t limit, std::size_t& cut)
{
    std::string out;
    out.reserve(text.size());
    cut = std::string::npos;
    bool after_mask = false;
    std::size_t position = 0, secret = 0;
    auto mark_cut = [&](std::size_t origin) {
        if (cut == std::string::npos && origin >= limit)
            cut = out.size();
    };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        if (piece.mask) {
            mark_cut(piece.origin);
            out.append(text.substr(position, piece.length));
            after_mask = true;
            position += piece.length;
            continue;
        }
        const bool mask_follows = i + 1 < pieces.size() && pieces[i + 1].mask;
        const std::size_t end = piece.origin_end;
        for (std::size_t origin = piece.origin; origin < end;) {
            while (secret < secrets.size() && secrets[secret].end <= origin)
                ++secret;
            if (secret < secrets.size() && secrets[secret].begin <= origin) {
                const std::size_t stretch_end = std::min(secrets[secret].end, end);
                mark_cut(origin);
                if (!after_mask && !(stretch_end == end && mask_follows))
                    out.append("***");
                after_mask = true;
                origin = stretch_end;
                continue;
            }
            std::size_t stretch_end = secret < secrets.size() ? std::min(secrets[secret].begin, end) : end;
            if (origin < limit && stretch_end > limit)
                stretch_end = limit;
            mark_cut(origin);
            out.append(text.substr(position + (origin - piece.origin), stretch_end - origin));
            after_mask = false;
            origin = stretch_end;
        }
        position += piece.length;
    }
    if (cut == std::string::npos)
        cut = out.size();
    return out;
}

// The rules run on the text as it stands, one after the other on the output of those before:
// their output, or nothing when none changed the text. With `pieces` (the text's one piece to
// start with), the output's pieces; with `masks` as well, what each rule masked.
std::optional<std::string> run_rules(
    std::string_view text, Pieces* pieces = nullptr, std::vector<RuleMask>* masks = nullptr)
{
    std::optional<std::string> current;
    // The literals that the text as it stands is known to hold, and to lack. Once a rule has
    // changed the text, each is looked for again only when a rule needs it, and alone: a scan
    // of a long text for all of them costs as much as a search, and one for a literal the text
    // holds mostly stops soon.
    std::uint32_t holds = literals_in(text);
    std::uint32_t lacks = ~holds;
    for (std::size_t i = 0; i < RULES.size(); ++i) {
        const std::string_view now = current ? std::string_view(*current) : text;
        if (RULES[i].needs & lacks)
            continue;
        if (std::uint32_t unknown = RULES[i].needs & ~holds) {
            // One look at the text's colons tells every header name.
            if (unknown & HEADER_NAMES)
                unknown |= HEADER_NAMES & ~holds;
            holds |= literals_in(now, unknown);
            lacks |= unknown & ~holds;
            if (RULES[i].needs & lacks)
                continue;
        }
        const auto replacements = rule_replacements(RULES[i], compiled_rules()[i].get(), now);
        if (!replacements)
            continue;
        if (pieces != nullptr)
            *pieces = replaced_pieces(*pieces, now.size(), *replacements, masks, i);
        current = replaced_text(now, *replacements);
        holds = lacks = 0;
    }
    return current;
}

// The text redacted: the rules run on it, and then whatever they left of a secret the core
// knows is masked as well. The known secrets are not masked first: where one is a key word
// ("password") the rule for its value would no longer see the key. `limit` and `cut` as for
// with_secrets_masked; without a limit, nothing (and no copy made) when nothing is masked.
std::optional<std::string> redact_mapped(
    std::string_view text, std::size_t limit = std::string::npos, std::size_t* cut = nullptr)
{
    const std::vector<SecretSpan> secrets = find_known_secrets(text);
    const bool mapped = !secrets.empty() || cut != nullptr;
    Pieces pieces;
    if (mapped && !text.empty())
        pieces.push_back({ text.size(), 0, text.size(), false });
    const std::optional<std::string> current = run_rules(text, mapped ? &pieces : nullptr);
    if (!mapped)
        return current;
    if (secrets.empty() && !current) {
        *cut = std::min(limit, text.size());
        return std::nullopt;
    }
    std::size_t shown = 0;
    std::string out
        = with_secrets_masked(current ? std::string_view(*current) : text, pieces, secrets, limit, shown);
    if (cut != nullptr)
        *cut = shown;
    if (!current && out == text)
        return std::nullopt;
    return out;
}

// Whether libmpv takes the address for a URL, which it decodes before naming the stream by it:
// a scheme of letters, digits, "+", "-" and "." before "://".
bool is_url(std::string_view address)
{
    const std::size_t scheme_end = address.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0)
        return false;
    return std::all_of(address.begin(), address.begin() + scheme_end,
        [](unsigned char c) { return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.'; });
}

bool is_hex_digit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Where, in the address, the separator before the part that libmpv names a stream by begins:
// the last "/" of the address as decoded, which for a URL may be an encoded "%2F" in a query
// value ("?password=%2Fs3cret" is named "s3cret").
std::size_t last_separator(std::string_view address, bool decoded)
{
    std::size_t last = std::string_view::npos;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (address[i] == '/') {
            last = i;
        } else if (decoded && address[i] == '%' && i + 2 < address.size() && is_hex_digit(address[i + 1])
            && is_hex_digit(address[i + 2])) {
            if (address[i + 1] == '2' && (address[i + 2] == 'F' || address[i + 2] == 'f'))
                last = i;
            i += 2;
        }
    }
    return last;
}

// Whether the name is the address's last part, or that part without its extension, and
// redacting the address masks that part: the address as given, or as libmpv decodes it,
// where the rules may see a stream path or a query that the encoded form hides. Of a part
// longer than `judged_bytes`, only as far as that: redacting reads no further past a cut.
bool names_a_masked_last_part(
    std::string_view name, std::string_view address, std::size_t judged_bytes = std::string_view::npos)
{
    const bool url = is_url(address);
    const std::size_t separator = last_separator(address, url);
    if (name.empty() || separator == std::string_view::npos)
        return false;
    const std::size_t part_start = separator + (address[separator] == '/' ? 1 : 3);
    const std::string_view raw_part = address.substr(part_start);
    const std::string last = url ? util::percent_decode(raw_part) : std::string(raw_part);
    // An address that ends with "/" is named by the whole of it, which redacts as any text.
    if (last.empty())
        return false;
    const std::size_t dot = last.rfind('.');
    if (name != last && (dot == std::string::npos || name != std::string_view(last).substr(0, dot)))
        return false;
    const std::string_view judged = address.substr(0, part_start + std::min(raw_part.size(), judged_bytes));
    const auto redacted = redact_secrets_if_any(judged);
    if (redacted && !std::string_view(*redacted).ends_with(judged.substr(separator)))
        return true;
    if (!url)
        return false;
    const std::string decoded = util::percent_decode(judged);
    const auto redacted_decoded = redact_secrets_if_any(decoded);
    const std::string judged_last
        = judged.size() == address.size() ? last : util::percent_decode(judged.substr(part_start));
    return redacted_decoded && !std::string_view(*redacted_decoded).ends_with("/" + judged_last);
}

// The name with its user part masked, where the whole name is a user part and a host (see
// STREAM_NAME_RULE); nothing otherwise. Every such name holds an "@".
std::optional<std::string> user_part_named(std::string_view name)
{
    if (name.find('@') == std::string_view::npos)
        return std::nullopt;
    return applied(STREAM_NAME_RULE, compiled_stream_name_rule(), name);
}

} // namespace

std::optional<std::string> redact_secrets_if_any(std::string_view text)
{
    return redact_mapped(text);
}

std::vector<RuleMask> rule_masks(std::string_view text)
{
    std::vector<RuleMask> masks;
    if (text.empty())
        return masks;
    Pieces pieces = { { text.size(), 0, text.size(), false } };
    run_rules(text, &pieces, &masks);
    return masks;
}

std::size_t redaction_rule_count()
{
    return RULES.size();
}

void starve_searches_for_testing(bool starved)
{
    s_searches_starved.store(starved, std::memory_order_relaxed);
}

std::string redact_secrets(std::string_view text)
{
    if (auto redacted = redact_secrets_if_any(text))
        return std::move(*redacted);
    return std::string(text);
}

bool redact_secrets_in_place(std::string& text)
{
    auto redacted = redact_secrets_if_any(text);
    if (!redacted)
        return false;
    text = std::move(*redacted);
    return true;
}

bool redact_stream_name_in_place(std::string& text, std::string_view address)
{
    // A name that is a masked part of its address, or cut from inside a secret the core knows,
    // goes whole: masking only the known part of it would show the rest of the password.
    if (names_part_of_known_secret(text)) {
        text = "***";
        return true;
    }
    auto named = user_part_named(text);
    if (named) {
        text = std::move(*named);
        redact_secrets_in_place(text);
        return true;
    }
    if (names_a_masked_last_part(text, address)) {
        text = "***";
        return true;
    }
    return redact_secrets_in_place(text);
}

bool redact_and_clip_stream_name_in_place(std::string& text, std::string_view address, std::size_t max_bytes)
{
    const std::size_t window = max_bytes + 2 * REDACTION_CONTEXT_BYTES;
    if (text.size() <= window) {
        bool changed = redact_stream_name_in_place(text, address);
        if (text.size() > max_bytes) {
            text = clip_text(text, max_bytes);
            changed = true;
        }
        return changed;
    }
    // A long name is judged whole only where that reads it once: a user part and a host that
    // end it (the rule is anchored at both ends). Whether it shows part of a known secret
    // depends on its first bytes alone (a secret is at most MAX_KNOWN_SECRET_BYTES long), and
    // the rest is redacted as every long text is.
    if (names_part_of_known_secret(std::string_view(text).substr(0, window))) {
        text = "***";
        return true;
    }
    auto named = user_part_named(text);
    if (!named && names_a_masked_last_part(text, address, window)) {
        text = "***";
        return true;
    }
    const std::string_view judged = named ? std::string_view(*named) : std::string_view(text);
    if (auto shown = redact_and_clip_if_any(judged, max_bytes)) {
        text = std::move(*shown);
        return true;
    }
    if (named)
        text = std::move(*named);
    return named.has_value();
}

std::string clip_text(std::string_view text, std::size_t max_bytes)
{
    if (text.size() <= max_bytes)
        return std::string(text);
    std::size_t cut = max_bytes;
    // Back off continuation bytes so that the cut never splits a character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    std::string out(text.substr(0, cut));
    out += "\u2026";
    return out;
}

std::optional<std::string> redact_and_clip_if_any(std::string_view text, std::size_t max_bytes)
{
    // Up to the window the text is redacted whole.
    const std::size_t window = max_bytes + 2 * REDACTION_CONTEXT_BYTES;
    if (text.size() <= window) {
        auto redacted = redact_secrets_if_any(text);
        const std::string_view shown = redacted ? std::string_view(*redacted) : text;
        if (shown.size() <= max_bytes)
            return redacted;
        return clip_text(shown, max_bytes);
    }
    // Beyond it only the window is: what it shows of the original ends a context's length
    // before the window does, so that the rules and the known secrets read all they need of
    // the text after it.
    std::size_t shown_bytes = 0;
    const auto redacted
        = redact_mapped(text.substr(0, window), window - REDACTION_CONTEXT_BYTES, &shown_bytes);
    const std::string_view shown
        = std::string_view(redacted ? std::string_view(*redacted) : text.substr(0, window))
              .substr(0, shown_bytes);
    std::string out = clip_text(shown, max_bytes);
    // The text goes on beyond what is shown even where the shown part fits.
    if (shown.size() <= max_bytes)
        out += "\u2026";
    return out;
}

std::string shown_address(std::string_view address)
{
    if (auto shown = redact_and_clip_if_any(address, MAX_SHOWN_ADDRESS_BYTES))
        return std::move(*shown);
    return std::string(address);
}

} // namespace vexa::diagnostics
