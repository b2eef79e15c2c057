/*
 * Cuts a provider name down to its title in a fixed order: leading tags, a bracketed year, the
 * other bracket groups, trailing release words, and last the season marker. The steps mostly pass
 * views into the input or into strings local to clean_title, and only the result is copied out. A
 * year found in brackets stops a later search among the trailing words. If nothing is left, the
 * trimmed input is returned as the title.
 */
#include "meta/titles/clean_title.h"

#include <algorithm>
#include <vector>

#include <unicode/uchar.h>

#include "meta/titles/title_chars.h"
#include "util/white_space.h"

namespace vexa::meta {
namespace {

// Separators after a leading tag: "-", ":", "|", bullet, star operator, black star.
constexpr char32_t TAG_SEPARATORS[] = { U'-', U':', U'|', U'\u2022', U'\u22C6', U'\u2605' };

// Season words, each between spaces, looked for in the ASCII-lower-cased title.
constexpr std::string_view SEASON_WORDS[] = { " season ", " saison ", " staffel ", " temporada " };

// Longest text between leading brackets that can still be a tag.
constexpr std::size_t MAX_BRACKET_TAG_BYTES = 12;
// Counted in code points, while the bracket limit above is in bytes, so accented capitals use up
// the bracket limit faster.
constexpr std::size_t MAX_PREFIX_CHARS = 6;

bool has_lower_case(std::string_view text)
{
    // ASCII is decided by range; ICU is asked only about characters beyond it.
    for (std::size_t at = 0; at < text.size();) {
        const auto cp = code_point_at(text, at);
        at += cp.size;
        if ((cp.value >= 'a' && cp.value <= 'z')
            || (cp.value >= 0x80 && u_hasBinaryProperty(static_cast<UChar32>(cp.value), UCHAR_LOWERCASE)))
            return true;
    }
    return false;
}

// A prefix of capitals, digits, spaces, "+" and "." of at most six characters, not a year.
bool is_tag_prefix(std::string_view prefix)
{
    // A leading year is refused because it may be the title itself, as in "1917: ...".
    if (prefix.empty() || year_word(prefix))
        return false;
    std::size_t count = 0;
    for (std::size_t at = 0; at < prefix.size(); ++count) {
        const auto cp = code_point_at(prefix, at);
        at += cp.size;
        const char32_t c = cp.value;
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '+'
            || c == '.' || (c >= 0x80 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE));
        if (!allowed)
            return false;
    }
    return count <= MAX_PREFIX_CHARS;
}

// Leading tags: bracket groups without lower-case letters and short capital prefixes before a
// separator, one after the other. A year removed here is not recorded.
std::string_view strip_leading_tags(std::string_view rest)
{
    // Each pass shortens the text or returns, so the loop ends. "|EN| [4K] FR - Alien" loses the
    // bar, then "EN|", then "[4K]", then "FR -", and "Alien" has no separator left, so it is
    // returned.
    for (;;) {
        rest = skip_code_points(rest, [](char32_t c) { return c == '|' || util::is_white_space(c); });
        if (rest.starts_with('[') || rest.starts_with('(')) {
            // Either closing character ends the group, whichever bracket opened it.
            const auto close = find_any_byte(rest, "])", 1);
            if (close == std::string_view::npos)
                return rest;
            const std::string_view inner = rest.substr(1, close - 1);
            // Lower-case letters or more than 12 bytes suggest real words, so the group stays for
            // the later bracket steps. An empty group is dropped.
            if (inner.size() > MAX_BRACKET_TAG_BYTES || (!inner.empty() && has_lower_case(inner)))
                return rest;
            rest.remove_prefix(close + 1);
            continue;
        }
        std::size_t separator = std::string_view::npos;
        std::size_t separator_size = 0;
        for (std::size_t at = 0; at < rest.size();) {
            const auto cp = code_point_at(rest, at);
            if (std::find(std::begin(TAG_SEPARATORS), std::end(TAG_SEPARATORS), cp.value)
                != std::end(TAG_SEPARATORS)) {
                separator = at;
                separator_size = cp.size;
                break;
            }
            at += cp.size;
        }
        // Only the text before the first separator is tested; if it is no tag, later separators
        // are not tried.
        if (separator == std::string_view::npos
            || !is_tag_prefix(util::trim_white_space(rest.substr(0, separator))))
            return rest;
        rest.remove_prefix(separator + separator_size);
    }
}

// The text before the opening character, one space, the text after the closing one.
void cut_group(std::string& title, std::size_t open, std::size_t close)
{
    // The space keeps the neighbours apart: "Alien(1979)Uncut" becomes "Alien Uncut" and not one
    // word.
    title = title.substr(0, open) + " " + title.substr(close + 1);
}

std::optional<std::uint16_t> take_bracketed_year(std::string& title)
{
    // Round brackets are searched to the end before square ones, so "Heat [1995] (1996)" gives
    // 1996. Groups that are not a year are stepped over and left for remove_bracket_groups, which
    // must run later because it discards what it cuts.
    for (const auto& [open_char, close_char] : { std::pair { '(', ')' }, std::pair { '[', ']' } }) {
        std::size_t from = 0;
        for (;;) {
            const auto open = title.find(open_char, from);
            if (open == std::string::npos)
                break;
            const auto close = title.find(close_char, open + 1);
            if (close == std::string::npos)
                break;
            if (auto year = year_word(
                    util::trim_white_space(std::string_view(title).substr(open + 1, close - open - 1)))) {
                cut_group(title, open, close);
                return year;
            }
            from = close + 1;
        }
    }
    return std::nullopt;
}

void remove_bracket_groups(std::string& title)
{
    for (;;) {
        const auto open = find_any_byte(title, "[(");
        if (open == std::string::npos)
            return;
        // Looks for the closer of the same kind. Without one the work stops, and the unclosed
        // bracket and all after it stay in the title.
        const auto close = title.find(title[open] == '[' ? ']' : ')', open + 1);
        if (close == std::string::npos)
            return;
        cut_group(title, open, close);
    }
}

void split_words(std::string_view text, std::vector<std::string_view>& words)
{
    // The words are views into `text` and last only as long as it does. `start` is npos between
    // words and the first byte of the current word otherwise.
    words.clear();
    std::size_t start = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        const auto cp = code_point_at(text, at);
        if (util::is_white_space(cp.value)) {
            if (start != std::string_view::npos)
                words.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
        at += cp.size;
    }
    if (start != std::string_view::npos)
        words.push_back(text.substr(start));
}

bool is_release_tag(std::string_view word)
{
    return std::find(RELEASE_TAGS.begin(), RELEASE_TAGS.end(), word) != RELEASE_TAGS.end();
}

// The word in lower case without the characters at its ends that are not letters or digits.
// ASCII words, the common case, are lower-cased into `buffer` without ICU.
std::string_view word_core(std::string_view word, std::string& buffer)
{
    // Only the ends are trimmed, so "(MULTI-SUB)" becomes "multi-sub" and still matches the tag
    // with its inner hyphen. The result is a view into `buffer`, valid until the next call with
    // the same buffer.
    const auto not_alphanumeric = [](char32_t c) { return !is_title_alphanumeric(c); };
    if (!is_ascii(word)) {
        buffer = lower_case(word);
        return trim_code_points(buffer, not_alphanumeric);
    }
    const std::string_view core = trim_code_points(word, not_alphanumeric);
    buffer.assign(core);
    for (char& c : buffer) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return buffer;
}

// Release tags, words without letters or digits and one year dropped from the end.
void drop_trailing_words(std::vector<std::string_view>& words, std::optional<std::uint16_t>& year)
{
    std::string buffer;
    while (!words.empty()) {
        // Works from the end until a word is neither tag nor year. "Alien 1979 1080p x265" loses
        // x265 and 1080p, gives up 1979 as the year and stops at "Alien".
        const std::string_view core = word_core(words.back(), buffer);
        if (core.empty() || is_release_tag(core)) {
            words.pop_back();
            continue;
        }
        // The last remaining word is never taken as a year, so "1917" stays a title. With a year
        // already known from brackets, a number at the end stays as well: "Blade Runner 2049
        // (2017)" keeps 2049.
        if (!year && words.size() > 1) {
            if (auto found = year_word(core)) {
                year = found;
                words.pop_back();
                continue;
            }
        }
        return;
    }
}

bool only_ascii_digits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first occurrence of a lower-case ASCII word, ASCII letter case ignored in the text.
std::size_t find_ascii_folded(std::string_view text, std::string_view word)
{
    const auto folded = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sum on the left avoids an unsigned wrap when the text is shorter than the word. The
    // result is a byte offset into the unfolded text, so it can be used to cut it.
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < word.size() && folded(text[at + i]) == word[i])
            ++i;
        if (i == word.size())
            return at;
    }
    return std::string_view::npos;
}

// Where a trailing season marker ("Season 2", "Staffel", " S01") begins, or the title's end.
std::size_t season_cut(std::string_view title)
{
    std::size_t cut = title.size();
    for (const auto word : SEASON_WORDS) {
        const auto at = find_ascii_folded(title, word);
        if (at == std::string_view::npos)
            continue;
        // The marker counts only when nothing but digits follows: "Dark Season 2" is cut at 4,
        // while "The Season of Fire" stays whole.
        if (only_ascii_digits(util::trim_white_space(title.substr(at + word.size()))))
            cut = std::min(cut, at);
    }
    // Looks only at what the season words left, so "Dark S01 Season 1" loses both markers. One or
    // two digits must end the text: "Dark S01" is cut, "Dark S01E02" is not.
    const std::string_view head = title.substr(0, cut);
    if (const auto marker = head.find(" S"); marker != std::string_view::npos) {
        const std::string_view number = head.substr(marker + 2);
        if (!number.empty() && number.size() <= 2 && only_ascii_digits(number))
            cut = marker;
    }
    return cut;
}

// The words joined by single spaces: a view into the text when they already stand so.
std::string_view joined_words(
    std::string_view text, const std::vector<std::string_view>& words, std::string& storage)
{
    if (words.empty())
        return {};
    // `words` must be views into `text`, in order, since the pointer differences are taken from
    // it. A gap other than one plain space, such as the double space left by a cut bracket group,
    // makes the words be copied into `storage`, which must then outlive the result.
    const std::size_t begin = static_cast<std::size_t>(words.front().data() - text.data());
    const std::size_t end = static_cast<std::size_t>(words.back().data() - text.data()) + words.back().size();
    bool single_spaces = true;
    for (std::size_t i = 1; i < words.size() && single_spaces; ++i)
        single_spaces = words[i].data() - (words[i - 1].data() + words[i - 1].size()) == 1
            && words[i].data()[-1] == ' ';
    if (single_spaces)
        return text.substr(begin, end - begin);
    storage.clear();
    for (const auto word : words) {
        if (!storage.empty())
            storage.push_back(' ');
        storage.append(word);
    }
    return storage;
}

} // namespace

std::optional<std::uint16_t> year_word(std::string_view text)
{
    if (text.size() != 4 || !only_ascii_digits(text))
        return std::nullopt;
    // The digits were checked above, so the value lies between 0 and 9999 before the range test.
    const int value = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
    if (value < 1900 || value > 2100)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

CleanTitle clean_title(std::string_view provider_title)
{
    const std::string_view input = util::trim_white_space(provider_title);
    std::string_view title = strip_leading_tags(input);
    std::optional<std::uint16_t> year;
    std::string bracketed;
    // A copy is made only when a bracket is left. From here on `title` may point into `bracketed`,
    // which therefore must live to the end of the function.
    if (find_any_byte(title, "([") != std::string_view::npos) {
        bracketed.assign(title);
        year = take_bracketed_year(bracketed);
        remove_bracket_groups(bracketed);
        title = bracketed;
    }

    // Reused between calls on one thread: cleaning a large playlist allocates less.
    thread_local std::vector<std::string_view> words;
    // split_words clears the list first, so views left from an earlier call, whose text may be
    // gone, are never read.
    split_words(title, words);
    drop_trailing_words(words, year);
    std::string storage;
    const std::string_view joined = joined_words(title, words, storage);
    const auto joined_edge
        = [](char32_t c) { return c == '-' || c == '.' || c == ':' || c == '|' || util::is_white_space(c); };
    const auto kept_edge = [](char32_t c) { return c == '-' || c == ':' || util::is_white_space(c); };
    // Trimmed before the season search, which needs the digits at the very end: "Dark Season 2."
    // must lose its dot first.
    const std::string_view trimmed = trim_code_points(joined, joined_edge);
    // The second trim removes what stood before the marker: "Dark - Season 2" is cut to "Dark -"
    // and ends as "Dark". Dots stay this time, so "Monsters Inc. Season 2" gives "Monsters Inc."
    const std::string_view kept = trim_code_points(trimmed.substr(0, season_cut(trimmed)), kept_edge);
    // Reached when the whole name was decoration, as in "4K" or "FR -". The name is returned as it
    // came, since an empty title could not be searched, and a year found on the way is kept.
    if (kept.empty())
        return { std::string(input), year };
    return { std::string(kept), year };
}

} // namespace vexa::meta
