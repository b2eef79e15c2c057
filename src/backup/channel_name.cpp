/*
 * Boils a free-form channel name down to a ChannelKey by which two names can be compared. The text
 * is first normalised: styled runs marked, case and accents folded, symbols spelled out. Then a
 * short prefix before the first ':' or '|' is read by looser rules than the body, and the words
 * end up as tokens, numbers, minor words, qualifiers, a language, a time shift or tags. The tags
 * become the quality label at the end. One Analysis object carries this state through a single
 * call, and the word tables do not change once built, so several threads can analyse names at
 * once.
 */
#include "backup/channel_name.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "meta/titles/title_chars.h"
#include "meta/titles/title_text.h"
#include "util/white_space.h"

namespace vexa::backup {
namespace {

using meta::code_point_at;

// Marks the start of a run of styled letters (superscript, full-width, mathematical, small
// capitals): such runs are decoration ("ᴴᴰ", "ᵁᴷ"), read as tags, never as the name.
constexpr char STYLED_MARK = '\x01';

using WordSet = std::unordered_set<std::string_view>;

// A body word found here becomes a tag and not a token, so "Sky News HD" and "Sky News" get the
// same tokens. Some entries, such as "vip" and "backup", have no part in the quality label and are
// listed just to keep them out of the tokens.
const WordSet& technical_tokens()
{
    static const WordSet s_words { "uhd", "4k", "8k", "fhd", "hd", "sd", "lq", "hevc", "h265", "h264", "x265",
        "raw", "60fps", "50fps", "fps", "1080p", "1080i", "720p", "2160p", "576p", "480p", "hdr", "vip",
        "backup", "orig", "multi", "low", "mobile" };
    return s_words;
}

// Kept as minor words, not tokens. "al" and "ch" are also in ambiguous_codes(); body_piece() asks
// this set first, so in a body they end up here.
const WordSet& filler_words()
{
    static const WordSet s_words { "tv", "ch", "al", "el", "the", "and", "live", "chaine", "channel",
        "network", "television" };
    return s_words;
}

// These go to a list of their own in the key. A name made up of nothing else, or of these and
// numbers ("Canal 5"), has no token with a letter and so is not matchable.
const WordSet& qualifier_words()
{
    static const WordSet s_words { "int", "east", "intl", "feed", "kanal", "canal", "ultra" };
    return s_words;
}

// Country codes that are also common words ("no", "it", "is") or abbreviations: in a name's
// body they never set the language.
const WordSet& ambiguous_codes()
{
    static const WordSet s_words { "no", "it", "do", "is", "am", "my", "id", "be", "in", "at", "so", "ma",
        "pa", "la", "al", "ch", "co", "pe", "ge", "et", "us", "es", "se", "de", "ar", "car", "can", "por",
        "sa", "si", "mt", "tt", "ba", "pr", "af", "ni", "cr", "bo", "lt", "lu", "hr", "ee" };
    return s_words;
}

// Words of a group title that say nothing about its language.
const WordSet& group_skip_words()
{
    static const WordSet s_words { "7", "eu", "24", "4k", "8k", "hd", "am", "as", "eur", "vip", "uhd", "fhd",
        "ppv", "all", "asia", "xmas", "sport", "world", "islam", "europe", "sports" };
    return s_words;
}

// Lets "BBC One" and "BBC 1" give the same number and the same token "1". Whole lower-case words
// up to ten only; "eleven" stays an ordinary word.
std::optional<std::uint32_t> number_word(std::string_view word)
{
    constexpr std::array<std::string_view, 10> WORDS
        = { "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten" };
    for (std::size_t i = 0; i < WORDS.size(); ++i) {
        if (WORDS[i] == word)
            return static_cast<std::uint32_t>(i + 1);
    }
    return std::nullopt;
}

// One row of the table below. The code is what ends up in ChannelKey::language and what
// languages_compatible() compares, so a code added here may also need a place in the groups there.
struct LanguageAliases {
    std::string_view code;
    std::string_view aliases; // separated by single spaces
};

// Alias → language or region code, as providers write them in prefixes and names.
constexpr LanguageAliases LANGUAGE_ALIASES[] = {
    { "uk", "uk gb" },
    { "en", "en eng english" },
    { "us", "us usa" },
    { "ca", "ca can canada" },
    { "de", "de ger deu germany" },
    { "at", "at aut austria" },
    { "ch", "ch sui switzerland swiss" },
    { "fr", "fr fra france" },
    { "be", "be bel belgium" },
    { "nl", "nl ned netherlands holland dutch" },
    { "es", "es esp spa spain" },
    { "pt", "pt por portugal" },
    { "br", "br bra brazil brasil" },
    { "it", "it ita italy italia" },
    { "ar", "ar ara arab arabic yemen palestine" },
    { "tr", "tr tur turk turkey turkiye" },
    { "pl", "pl pol poland polska" },
    { "ro", "ro rom romania" },
    { "ru", "ru rus russia" },
    { "se", "se swe sweden" },
    { "no", "no nor norway" },
    { "dk", "dk den denmark" },
    { "fi", "fi fin finland" },
    { "gr", "gr gre greece" },
    { "cz", "cz czech" },
    { "sk", "sk slovakia" },
    { "hu", "hu hungary" },
    { "bg", "bg bulgaria" },
    { "al", "al alb albania" },
    { "exyu", "exyu yu" },
    { "rs", "rs srb serbia" },
    { "hr", "hr croatia" },
    { "ba", "ba bosnia bih bh" },
    { "si", "si slovenia" },
    { "mk", "mk macedonia" },
    { "il", "il isr israel" },
    { "ir", "ir iran persian" },
    { "in", "in ind india telugu tamil hindi malayalam kannada marathi punjabi gujarati" },
    { "pk", "pk pakistan urdu" },
    { "bd", "bd bangla bangladesh bengali" },
    { "mx", "mx mex mexico" },
    { "la", "la latam latino latin" },
    { "arg", "arg argentina" },
    { "co", "co col colombia" },
    { "cl", "cl chile" },
    { "pe", "pe peru" },
    { "ec", "ec ecuador" },
    { "ve", "ve venezuela" },
    { "au", "au aus australia" },
    { "nz", "nz" },
    { "ie", "ie ireland irl" },
    { "ph", "ph philippines" },
    { "jp", "jp japan" },
    { "kr", "kr korea" },
    { "cn", "cn china" },
    { "th", "th thailand thai thailland" },
    { "vn", "vn vietnam" },
    { "my", "my malaysia" },
    { "id", "id indonesia" },
    { "sg", "sg singapore" },
    { "za", "za" },
    { "af", "africa af afr" },
    { "ng", "ng nigeria nig" },
    { "ke", "ke kenya" },
    { "car", "car caribbean" },
    { "ua", "ua ukraine" },
    { "lt", "lt" },
    { "lv", "lv" },
    { "ee", "ee" },
    { "ku", "ku kurdish" },
    { "am", "am armenia" },
    { "ge", "ge georgia" },
    { "az", "az aze azerbaijan" },
    { "lb", "lb lebanon leb" },
    { "eg", "eg egypt" },
    { "ma", "ma morocco" },
    { "dz", "dz algeria" },
    { "tn", "tn tunisia" },
    { "sa", "sa ksa" },
    { "ae", "ae uae" },
    { "qa", "qa qatar" },
    { "kw", "kw" },
    { "iq", "iq iraq" },
    { "sy", "sy" },
    { "jo", "jo" },
    { "afg", "afg afghanistan" },
    { "so", "so somalia" },
    { "et", "et ethiopia" },
    { "lu", "lu luxembourg" },
    { "mt", "mt malta" },
    { "cy", "cy cyprus" },
    { "is", "is iceland ic ice" },
    { "ht", "ht haiti" },
    { "do", "do dominican" },
    { "pr", "pr" },
    { "cu", "cu cuba" },
    { "jm", "jm jamaica" },
    { "tt", "tt" },
    { "hn", "hn honduras" },
    { "gt", "gt guatemala" },
    { "sv", "sv salvador" },
    { "ni", "ni nicaragua" },
    { "cr", "cr costa" },
    { "pa", "pa panama" },
    { "bo", "bo bolivia" },
    { "py", "py paraguay" },
    { "uy", "uy uruguay" },
    { "lk", "lk sinhala" },
    { "np", "np nepal" },
    { "cd", "congo" },
    { "cm", "cameroon" },
    { "sn", "senegal" },
    { "gh", "ghana gha" },
    { "sr", "suriname su" },
    { "me", "cg montenegro me" },
    { "ug", "uga uganda" },
};

// Splits the rows into one entry per alias, once, on first use; initialising a local static is
// thread-safe. The keys are views into string literals, so they stay valid for the whole run.
const std::unordered_map<std::string_view, std::string_view>& alias_table()
{
    static const auto s_table = [] {
        std::unordered_map<std::string_view, std::string_view> table;
        for (const auto& entry : LANGUAGE_ALIASES) {
            std::string_view rest = entry.aliases;
            while (!rest.empty()) {
                const auto space = rest.find(' ');
                // For "uk gb" the first pass stores "uk" and the second "gb", both with code "uk".
                // emplace keeps an existing entry, so an alias listed in two rows would belong to
                // the earlier one. Two spaces in a row would add an empty alias.
                table.emplace(rest.substr(0, space), entry.code);
                rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
            }
        }
        return table;
    }();
    return s_table;
}

// Expects a lower-case word, as normalize_channel_words() leaves it; the lookup is exact.
std::optional<std::string_view> alias_code(std::string_view word)
{
    const auto& table = alias_table();
    const auto found = table.find(word);
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

bool contains(const WordSet& set, std::string_view word)
{
    return set.contains(word);
}

bool in_list(std::initializer_list<std::string_view> list, std::string_view word)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool all_ascii_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

// ASCII is decided without asking ICU, which spares a library call for the bulk of Latin names.
bool is_letter(char32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

} // namespace

// Goes by code point and Unicode property, so a name in Arabic or Cyrillic has letters too, while
// "24" or "+1" has none.
bool contains_letter(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto cp = code_point_at(text, at);
        if (is_letter(cp.value))
            return true;
        at += cp.size;
    }
    return false;
}

namespace {

// Counts code points, not bytes, so that the length limit on a prefix is the same for Arabic as
// for Latin script.
std::size_t char_count(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += code_point_at(text, at).size)
        ++count;
    return count;
}

// ICU owns the instance; it must not be deleted. Null when ICU cannot load its data: is_styled()
// then recognises small capitals only.
const icu::Normalizer2* nfkc()
{
    static const icu::Normalizer2* s_nfkc = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* instance = icu::Normalizer2::getNFKCInstance(status);
        return U_SUCCESS(status) ? instance : nullptr;
    }();
    return s_nfkc;
}

// A character that is only a dressed-up ASCII letter or digit: a small capital, or one whose
// compatibility form is a single ASCII letter or digit (ᴴ, Ｈ, Ⓗ, 𝐇).
bool is_styled(char32_t c)
{
    if (c < 0x80)
        return false;
    // Asked first because small capitals have no compatibility form that leads to an ASCII letter;
    // the normalizer test below would miss them.
    if (fold_small_capital(c))
        return true;
    const icu::Normalizer2* normalizer = nfkc();
    icu::UnicodeString decomposition;
    // Without a decomposition the compatibility form is the character itself, never ASCII.
    if (normalizer == nullptr || !normalizer->getDecomposition(static_cast<UChar32>(c), decomposition))
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString composed
        = normalizer->normalize(icu::UnicodeString(static_cast<UChar32>(c)), status);
    // The length is in UTF-16 units: "½" or the ligature "ﬁ" expands to more than one and is not
    // styled. "é" stays a single unit but fails the ASCII test below, so accented letters remain
    // part of the name.
    if (U_FAILURE(status) || composed.length() != 1)
        return false;
    const char16_t folded = composed.charAt(0);
    return (folded >= 'a' && folded <= 'z') || (folded >= 'A' && folded <= 'Z')
        || (folded >= '0' && folded <= '9');
}

// Styled runs become words of their own behind STYLED_MARK; a football stands for "O".
std::string mark_styled_runs(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    bool in_styled = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto cp = code_point_at(text, at);
        const std::string_view bytes = text.substr(at, cp.size);
        at += cp.size;
        if (is_styled(cp.value)) {
            // Only the first character of a run writes the mark: "Sky ᵁᴷ ᴴᴰ" gets two, one for
            // each run, since the space between them ends the first. The added space keeps a run
            // glued to a word ("Skyᴴᴰ") from joining it.
            if (!in_styled) {
                out += ' ';
                out += STYLED_MARK;
                in_styled = true;
            }
            // Small capitals must be turned into ASCII here, since the later decomposition leaves
            // them as they are. Other styled characters are copied unchanged and folded by it.
            if (const auto folded = fold_small_capital(cp.value))
                out += *folded;
            else
                out += bytes;
            continue;
        }
        if (in_styled) {
            out += ' ';
            in_styled = false;
        }
        // "F⚽X" reads as "FOX"; the capital is lowered with the rest of the text later.
        if (cp.value == U'\u26BD')
            out += 'O';
        else
            out += bytes;
    }
    return out;
}

// Compatibility forms folded, accents dropped, lower case. NFKD of the NFKC form equals NFKD
// of the text, so one decomposition serves both steps; ASCII passes through all three.
std::string fold_and_lower(const std::string& text)
{
    if (meta::is_ascii(text))
        return meta::lower_case(text);
    return meta::decomposed_lower(text);
}

// Round-the-clock marks ("24/7", "24x7", "24-7") say nothing about which channel it is. No
// two of them can overlap, so one pass takes them all.
std::string without_round_the_clock(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::string_view rest = text.substr(at);
        // Left in, "24/7" would add the numbers 24 and 7 to the key. The "x" is matched in lower
        // case only, so the text must have been lowered before.
        if (rest.starts_with("24/7") || rest.starts_with("24x7") || rest.starts_with("24-7")) {
            out += ' ';
            at += 4;
        } else {
            out += text[at++];
        }
    }
    return out;
}

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "&" as " and ", "+" before a digit as a time-shift word, any other "+" as " plus ", and a
// single bracketed letter ("(A)", a provider's flag) dropped.
std::string spell_out_symbols(std::string_view text)
{
    // Working byte by byte is fine in UTF-8, where an ASCII byte is never part of a longer
    // character. "itv+1" becomes "itv +1", "canal+ sport" becomes "canal plus  sport" and "a&e"
    // becomes "a and e". The doubled spaces do no harm, as words are split by runs of characters
    // later.
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '&') {
            out += " and ";
        } else if (c == '+') {
            if (i + 1 < text.size() && is_ascii_digit(text[i + 1]))
                out += " +";
            else
                out += " plus ";
        } else if (c == '(' && i + 2 < text.size() && is_ascii_letter(text[i + 1]) && text[i + 2] == ')') {
            out += ' ';
            // Together with the loop's own step this passes all three characters of "(a)".
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Unlike word_views(), lets '+' and the styled mark through, because body_word() tells time shifts
// and styled tags by a word's first character.
bool is_body_char(char32_t c)
{
    return c == '+' || c == static_cast<char32_t>(STYLED_MARK) || meta::is_title_alphanumeric(c);
}

// Returns the longest stretches of characters that `keep` accepts. The results are views into
// `text`, so the string behind it must outlive them and must not be changed meanwhile.
template <typename Keep> std::vector<std::string_view> runs_of(std::string_view text, Keep keep)
{
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        const auto cp = code_point_at(text, at);
        if (keep(cp.value)) {
            if (start == std::string_view::npos)
                start = at;
        } else if (start != std::string_view::npos) {
            words.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        }
        at += cp.size;
    }
    if (start != std::string_view::npos)
        words.push_back(text.substr(start));
    return words;
}

std::vector<std::string_view> word_views(std::string_view text)
{
    return runs_of(text, [](char32_t c) { return meta::is_title_alphanumeric(c); });
}

// Finds the shape anywhere in the name, as in "Final 2024-05-01 20:00". Only digits and hyphens
// are checked, not the ranges, so "9999-99-99" counts as a date too.
bool has_date(std::string_view name)
{
    constexpr std::string_view SHAPE = "dddd-dd-dd";
    if (name.size() < 10)
        return false;
    for (std::size_t at = 0; at + SHAPE.size() <= name.size(); ++at) {
        bool fits = true;
        for (std::size_t i = 0; i < SHAPE.size() && fits; ++i)
            fits = SHAPE[i] == 'd' ? is_ascii_digit(name[at + i]) : name[at + i] == '-';
        if (fits)
            return true;
    }
    return false;
}

// Compares whole words: "ppv" and "events" count, "eventing" does not.
bool names_event(std::string_view lowered)
{
    for (const auto word : word_views(lowered)) {
        if (word == "events" || word == "event" || word == "ppv")
            return true;
    }
    return false;
}

// The group counts as well, so every channel in a group titled "PPV" is excluded, whatever its own
// name. The two phrases are searched as plain substrings of the lowered name.
bool is_event(std::string_view name, std::string_view lowered_name, std::string_view lowered_group)
{
    return has_date(name) || lowered_name.find("no event") != std::string_view::npos
        || lowered_name.find("event only") != std::string_view::npos || names_event(lowered_name)
        || names_event(lowered_group);
}

bool is_decoration(char32_t c)
{
    switch (c) {
    case '#':
    case '=':
    case '*':
    case '~':
    case '_':
    case '-':
    case U'\u2726':
    case U'\u25CF':
    case U'\u2605':
    case U'\u2606':
    case U'\u25C6':
    case U'\u25A0':
    case U'\u25AC':
    case U'\u2550':
    case U'\u2500':
    case U'\u2022':
        return true;
    default:
        return false;
    }
}

// "##### SPORTS #####", "●●● UK ●●●": rows that only head a section of the list.
bool is_separator_row(std::string_view name)
{
    const std::string_view trimmed = util::trim_white_space(name);
    std::vector<char32_t> chars;
    for (std::size_t at = 0; at < trimmed.size();) {
        const auto cp = code_point_at(trimmed, at);
        chars.push_back(cp.value);
        at += cp.size;
    }
    // Also guards the iterator arithmetic below, which needs at least three characters.
    if (chars.size() < 3)
        return false;
    // Three decorations in a row at either end are enough, so "--- UK" is a separator and "- UK -"
    // is not. White space was trimmed first, or a trailing blank would hide the ones at the end.
    return std::all_of(chars.begin(), chars.begin() + 3, is_decoration)
        || std::all_of(chars.end() - 3, chars.end(), is_decoration);
}

// Keeps a guide id only if it has a letter, a dot and at least four bytes: "BBC1.uk" becomes
// "bbc1.uk", while "1234", "12.34" and "a.b" give none, as if the channel had no id.
std::optional<std::string> guide_id(std::optional<std::string_view> tvg_id)
{
    if (!tvg_id)
        return std::nullopt;
    std::string id = meta::lower_case(util::trim_white_space(*tvg_id));
    if (id.size() < 4 || !contains_letter(id) || id.find('.') == std::string::npos)
        return std::nullopt;
    return id;
}

// Each round replaces the stretch from the first '[' to the first ']' with a space, so words on
// either side stay apart. It stops as soon as a bracket is missing or they stand the wrong way
// round; what is left then counts as ordinary text.
void remove_bracketed(std::string& text)
{
    for (;;) {
        const auto open = text.find('[');
        const auto close = text.find(']');
        if (open == std::string::npos || close == std::string::npos || close < open)
            return;
        text = text.substr(0, open) + ' ' + text.substr(close + 1);
    }
}

// Leading zeros are accepted ("007" is 7). Empty text, a stray character or a value above
// 4294967295 gives none.
std::optional<std::uint32_t> decimal_u32(std::string_view digits)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// The parts of a word at each change between ASCII digits and anything else ("news24hd" →
// news, 24, hd); the word whole when a part would be one lone letter ("4k", "f1", "e4").
std::vector<std::string_view> digit_pieces(std::string_view word)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Runs one step past the last character so that the final piece is closed in the same branch;
    // the size is tested first, so word[i] is never read there.
    for (std::size_t i = 1; i <= word.size(); ++i) {
        if (i == word.size() || is_ascii_digit(word[i]) != is_ascii_digit(word[i - 1])) {
            pieces.push_back(word.substr(start, i - start));
            start = i;
        }
    }
    // Cutting "e4" would turn it into a lone letter and the number 4, making it look like any
    // other channel 4. Only a single byte counts as a lone letter.
    for (const auto piece : pieces) {
        if (piece.size() == 1 && !is_ascii_digit(piece.front()))
            return { word };
    }
    return pieces;
}

// The analysis state of one name.
struct Analysis {
    ChannelKey key;
    std::vector<std::string> tags;

    // Keeps tags unique, since one word may be tagged twice: "720p" is both a technical word and a
    // line count.
    void tag(std::string_view word)
    {
        if (std::find(tags.begin(), tags.end(), word) == tags.end())
            tags.emplace_back(word);
    }
    bool tagged(std::string_view word) const
    {
        return std::find(tags.begin(), tags.end(), word) != tags.end();
    }

    void prefix_words(const std::vector<std::string_view>& words)
    {
        // With an "and" the prefix is taken as a phrase, such as "News & Sport:", and not as a
        // list of codes. All of its words become minor words and none sets the language.
        const bool has_and = std::find(words.begin(), words.end(), "and") != words.end();
        for (const auto word : words) {
            if (has_and) {
                key.minor_words.emplace_back(word);
            } else if (const auto code = alias_code(word)) {
                // The first code wins; a later one in the same prefix is dropped. Codes that are
                // ambiguous in a body are accepted here, so "NO: ..." sets "no".
                if (!key.language)
                    key.language = std::string(*code);
            } else if (contains(technical_tokens(), word)) {
                tag(word);
            } else if (word != "asia" && word != "plus") {
                key.minor_words.emplace_back(word);
            }
        }
    }

    void body_word(std::string_view word)
    {
        if (word.front() == '+') {
            const std::string_view after = word.substr(1);
            const auto digits = after.substr(
                0, std::find_if_not(after.begin(), after.end(), is_ascii_digit) - after.begin());
            if (!digits.empty()) {
                const auto value = decimal_u32(digits);
                // "+1" sets the variant to 1, and so does "+1h", as anything after the digits is
                // ignored. A value above 255 would not fit the field and leaves the variant as it
                // was.
                if (value && *value <= 255)
                    key.variant = static_cast<std::uint8_t>(*value);
            }
            return;
        }
        // A styled word is tagged whole and goes no further, so "ᵁᴷ" sets no language and "ᴴᴰ"
        // still counts for the quality.
        if (word.front() == STYLED_MARK) {
            tag(word.substr(1));
            return;
        }
        while (!word.empty() && word.front() == '+')
            word.remove_prefix(1);
        while (!word.empty() && word.back() == '+')
            word.remove_suffix(1);
        if (word.empty())
            return;
        const bool technical = contains(technical_tokens(), word);
        if (technical)
            tag(word);
        if (word.back() == 'i' || word.back() == 'p') {
            const std::string_view number = word.substr(0, word.size() - 1);
            const auto value = all_ascii_digits(number) ? decimal_u32(number) : std::nullopt;
            constexpr std::array<std::uint32_t, 6> LINES = { 480, 576, 720, 1080, 2160, 3840 };
            if (value && std::find(LINES.begin(), LINES.end(), *value) != LINES.end()) {
                // Interlaced and progressive forms share one tag: "576i" is tagged "576p" and so
                // labelled SD, though it is not itself a technical word. The return keeps 576 from
                // being taken as a channel number.
                tag(std::string(number) + "p");
                return;
            }
        }
        // A technical word is a mark, never cut: "50fps" must not give the number 50.
        if (technical)
            return;
        for (const auto piece : digit_pieces(word))
            body_piece(piece);
    }

    // Files one piece under the first rule that fits, so the order of the tests matters: numbers,
    // then marks, fillers and qualifiers, then ambiguous codes, which must come before the alias
    // lookup or "it" would set Italian.
    void body_piece(std::string_view piece)
    {
        if (all_ascii_digits(piece)) {
            // The token is written back from the value, so "07" and "7" give the same one. Digits
            // too large for 32 bits fall through and end up as a token in their original form.
            if (const auto value = decimal_u32(piece)) {
                key.numbers.push_back(*value);
                key.tokens.push_back(std::to_string(*value));
                return;
            }
        }
        if (const auto value = number_word(piece)) {
            key.numbers.push_back(*value);
            key.tokens.push_back(std::to_string(*value));
        } else if (contains(technical_tokens(), piece)) {
            tag(piece);
        } else if (contains(filler_words(), piece)) {
            key.minor_words.emplace_back(piece);
        } else if (contains(qualifier_words(), piece)) {
            key.qualifier_words.emplace_back(piece);
        } else if (contains(ambiguous_codes(), piece)) {
            // Stays a token, and thus part of what the channel is called.
            key.tokens.emplace_back(piece);
        } else if (const auto code = piece.size() <= 4 ? alias_code(piece) : std::nullopt) {
            if (!key.language) {
                key.language = std::string(*code);
                key.minor_words.emplace_back(piece);
            } else if (languages_compatible(*key.language, *code)) {
                key.minor_words.emplace_back(piece);
            } else {
                key.tokens.emplace_back(piece);
            }
        } else if (piece.size() <= 4) {
            key.tokens.emplace_back(piece);
        } else if (piece.back() == 's' && !piece.ends_with("ss")) {
            key.tokens.emplace_back(piece.substr(0, piece.size() - 1));
        } else {
            key.tokens.emplace_back(piece);
        }
    }

    // The fallback when the name itself gave no language. Unlike in the body, long aliases count,
    // so "France Sport" gives "fr".
    void group_language(std::string_view group)
    {
        // Held in a variable because the words are views into it.
        const std::string words_text = normalize_channel_words(group);
        const auto words = word_views(words_text);
        // Skipped words count towards the six and towards the position. An ambiguous code is
        // therefore believed only as the very first word: "NO | Sport" gives "no", "VIP | NO"
        // gives nothing.
        for (std::size_t i = 0; i < words.size() && i < 6; ++i) {
            const auto word = words[i];
            if (contains(group_skip_words(), word) || (i > 0 && contains(ambiguous_codes(), word)))
                continue;
            if (const auto code = alias_code(word)) {
                key.language = std::string(*code);
                return;
            }
        }
    }

    // Joins at most one picture size, a codec, "RAW" and one frame rate, in that order. The sizes
    // are tried from the largest down, so a name tagged both "fhd" and "hd" is FHD; the tags hd,
    // hevc and 50fps give "HD HEVC 50fps". None when no tag fits.
    std::optional<std::string> quality_label() const
    {
        std::string label;
        const auto part = [&](std::string_view text) {
            if (!label.empty())
                label += ' ';
            label += text;
        };
        if (tagged("8k"))
            part("8K");
        else if (tagged("4k") || tagged("uhd") || tagged("2160p"))
            part("4K");
        else if (tagged("fhd") || tagged("1080p") || tagged("1080i"))
            part("FHD");
        else if (tagged("hd") || tagged("720p"))
            part("HD");
        else if (tagged("sd") || tagged("576p") || tagged("480p") || tagged("lq") || tagged("low")
            || tagged("mobile"))
            part("SD");
        if (tagged("hevc") || tagged("h265") || tagged("x265"))
            part("HEVC");
        if (tagged("raw"))
            part("RAW");
        if (tagged("60fps"))
            part("60fps");
        else if (tagged("50fps"))
            part("50fps");
        if (label.empty())
            return std::nullopt;
        return label;
    }
};

} // namespace

std::optional<char> fold_small_capital(char32_t c)
{
    switch (c) {
    case U'\u1D00':
        return 'a';
    case U'\u0299':
        return 'b';
    case U'\u1D04':
        return 'c';
    case U'\u1D05':
        return 'd';
    case U'\u1D07':
        return 'e';
    case U'\uA730':
        return 'f';
    case U'\u0262':
        return 'g';
    case U'\u029C':
        return 'h';
    case U'\u026A':
        return 'i';
    case U'\u1D0A':
        return 'j';
    case U'\u1D0B':
        return 'k';
    case U'\u029F':
        return 'l';
    case U'\u1D0D':
        return 'm';
    case U'\u0274':
        return 'n';
    case U'\u1D0F':
        return 'o';
    case U'\u1D18':
        return 'p';
    case U'\u01EB':
        return 'q';
    case U'\u0280':
        return 'r';
    case U'\uA731':
        return 's';
    case U'\u1D1B':
        return 't';
    case U'\u1D1C':
        return 'u';
    case U'\u1D20':
        return 'v';
    case U'\u1D21':
        return 'w';
    case U'\u028F':
        return 'y';
    case U'\u1D22':
        return 'z';
    default:
        return std::nullopt;
    }
}

// The order matters: styled runs must be marked before folding, which makes "ᴴᴰ" and "hd"
// indistinguishable, and the later steps look for lower-case ASCII. Pure ASCII text has nothing to
// mark and skips that step. The result may still hold marks and '+' signs.
std::string normalize_channel_words(std::string_view text)
{
    const std::string folded
        = fold_and_lower(meta::is_ascii(text) ? std::string(text) : mark_styled_runs(text));
    return spell_out_symbols(without_round_the_clock(folded));
}

// Returns copies, so the words may outlive `text`.
std::vector<std::string> split_words(std::string_view text)
{
    std::vector<std::string> words;
    for (const auto word : word_views(text))
        words.emplace_back(word);
    return words;
}

// Takes codes, not aliases. The relation is symmetric but not transitive: "en" goes with both "uk"
// and "us", yet those two do not go with each other.
bool languages_compatible(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    const auto both_in = [&](std::initializer_list<std::string_view> group) {
        return in_list(group, a) && in_list(group, b);
    };
    // Within each of these groups every code goes with every other.
    if (both_in({ "exyu", "rs", "hr", "ba", "si", "mk", "me" })
        || both_in({ "ar", "sa", "ae", "qa", "kw", "eg", "lb", "jo", "iq", "sy", "ma", "dz", "tn" })
        || both_in({ "af", "ng", "gh", "ke", "ug", "cm", "sn", "cd", "et", "so", "za" }))
        return true;
    // Here only the centre goes with the members: "la" fits "mx" and "co", but "mx" does not fit
    // "co".
    const auto star = [&](std::string_view centre, std::initializer_list<std::string_view> members) {
        return (a == centre && in_list(members, b)) || (b == centre && in_list(members, a));
    };
    return star("en", { "uk", "us", "ca", "au", "ie", "nz" })
        || star("la",
            { "mx", "co", "cl", "pe", "ec", "ve", "hn", "gt", "sv", "ni", "cr", "pa", "bo", "py", "uy", "do",
                "pr", "cu", "arg" });
}

// A key needs a token with a letter: "UK: 5 HD" leaves just the token "5", which would match far
// too many channels. An empty key is not matchable either.
bool is_matchable(const ChannelKey& key)
{
    return !key.excluded && std::any_of(key.tokens.begin(), key.tokens.end(), [](const std::string& token) {
        return contains_letter(token);
    });
}

ChannelKey analyse_channel_name(
    std::string_view name, std::optional<std::string_view> group, std::optional<std::string_view> tvg_id)
{
    Analysis analysis;
    ChannelKey& key = analysis.key;
    const std::string lowered_name = meta::lower_case(name);
    const std::string lowered_group = meta::lower_case(group.value_or(std::string_view()));
    const bool event = is_event(name, lowered_name, lowered_group);
    // Excluded names are still analysed to the end; is_matchable() is what turns them down.
    key.excluded = event || is_separator_row(name);
    key.tvg_id = guide_id(tvg_id);

    std::string working = normalize_channel_words(name);
    // Must come before the search for a separator, or a ':' inside brackets could be taken for the
    // end of the prefix.
    remove_bracketed(working);

    std::string_view body = working;
    const auto separator = body.find_first_of(":|");
    if (separator != std::string_view::npos) {
        const std::string_view candidate = util::trim_white_space(body.substr(0, separator));
        auto words = word_views(candidate);
        // A prefix has at most 14 characters and three words. "UK | HD | Sky" gives the prefix
        // "uk" and the body " hd | sky". A longer start is taken as part of the name, and the
        // separator then merely divides words.
        if (char_count(candidate) < 15 && words.size() < 4) {
            analysis.prefix_words(words);
            body = body.substr(separator + 1);
        }
    }
    for (const auto word : runs_of(body, is_body_char))
        analysis.body_word(word);

    // Comes after the body, so that a language found in the name takes precedence over the
    // group's.
    if (!key.language && group)
        analysis.group_language(*group);
    // Makes the numbers comparable whatever their order in the name; repeats are kept. The tokens
    // stay in the order of the name.
    std::sort(key.numbers.begin(), key.numbers.end());
    key.quality = analysis.quality_label();
    // A member of a local is not moved implicitly on return; without std::move the key would be
    // copied.
    return std::move(analysis.key);
}

} // namespace vexa::backup
