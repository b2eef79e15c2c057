/*
 * Reduces titles to a plain comparison form, scores two titles by it, and reads a short tag from
 * the front of a raw name. ASCII titles go straight to the word pass, while others are decomposed
 * and lower-cased first. The score normalises both sides itself, then compares their word sets and
 * their text. The tag reader works on the name as given, because it depends on the capitals and
 * punctuation that normalising removes.
 */
#include "meta/titles/title_text.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "meta/titles/title_chars.h"
#include "util/white_space.h"

namespace vexa::meta {
namespace {

bool is_mark(UChar32 c)
{
    const auto type = u_charType(c);
    return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

} // namespace

std::string decomposed_lower(std::string_view title)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    auto wide = icu::UnicodeString::fromUTF8(
        icu::StringPiece(title.data(), static_cast<std::int32_t>(title.size())));
    // If ICU cannot supply the normaliser or the normalising fails, the undecomposed text is used,
    // so accented letters then keep their accents.
    icu::UnicodeString decomposed = U_SUCCESS(status) ? nfkd->normalize(wide, status) : wide;
    if (U_FAILURE(status))
        decomposed = wide;
    icu::UnicodeString kept;
    for (std::int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        // Advances by one or two UTF-16 units, so a surrogate pair is handled as one code point.
        i += U16_LENGTH(c);
        if (!is_mark(c))
            kept.append(c);
    }
    // Lowering comes after the marks are gone: "İ" decomposes to "I" plus a dot and ends as plain
    // "i", whereas lowering it whole would add a combining dot.
    kept.toLower(icu::Locale::getRoot());
    std::string out;
    kept.toUTF8String(out);
    return out;
}

namespace {

// Steps four to seven over lower-cased text: "&" as "and", letters and digits kept, every
// other run as one space between words, one leading "the " dropped. ASCII capitals are
// lowered on the way, so ASCII titles need no first pass (they decompose to themselves and
// hold no marks).
std::string comparison_words(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    bool pending_space = false;
    // A separator is only remembered, and written when the next word arrives. That merges runs
    // into one space and leaves none at either end.
    const auto append = [&](std::string_view bytes) {
        if (pending_space && !out.empty())
            out.push_back(' ');
        pending_space = false;
        out.append(bytes);
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto cp = code_point_at(text, at);
        std::string_view bytes = text.substr(at, cp.size);
        at += cp.size;
        // Declared outside the branch because `bytes` may point at it until the append below.
        char lowered = 0;
        if (cp.value >= 'A' && cp.value <= 'Z') {
            lowered = static_cast<char>(cp.value - 'A' + 'a');
            bytes = std::string_view(&lowered, 1);
        }
        // Setting the flag on both sides makes "and" a word of its own: "R&B" gives "r and b".
        if (cp.value == '&') {
            pending_space = true;
            append("and");
            pending_space = true;
        } else if (is_title_alphanumeric(cp.value)) {
            append(bytes);
        } else {
            pending_space = true;
        }
    }
    // The space in the test keeps a title that is just "The", and only one article goes: "The The"
    // gives "the".
    if (std::string_view(out).starts_with("the "))
        out.erase(0, 4);
    return out;
}

} // namespace

std::string normalize_title(std::string_view title)
{
    if (is_ascii(title))
        return comparison_words(title);
    return comparison_words(decomposed_lower(title));
}

std::set<std::string_view> title_token_set(std::string_view normalized)
{
    std::set<std::string_view> words;
    while (!normalized.empty()) {
        const auto space = normalized.find(' ');
        // A space at position 0 means an empty word, from a leading or doubled space, and is not
        // stored.
        if (space != 0)
            words.insert(normalized.substr(0, space));
        if (space == std::string_view::npos)
            break;
        normalized.remove_prefix(space + 1);
    }
    return words;
}

double title_similarity(std::string_view a, std::string_view b)
{
    const std::string na = normalize_title(a);
    const std::string nb = normalize_title(b);
    // Tested before equality, so two titles without letters or digits score 0 rather than 1.
    if (na.empty() || nb.empty())
        return 0.0;
    if (na == nb)
        return 1.0;
    const auto words_a = title_token_set(na);
    const auto words_b = title_token_set(nb);
    std::size_t common = 0;
    for (const auto word : words_a)
        common += words_b.count(word);
    const std::size_t total = words_a.size() + words_b.size() - common;
    const std::size_t larger = std::max(words_a.size(), words_b.size());
    const double jaccard = total == 0 ? 0.0 : static_cast<double>(common) / static_cast<double>(total);
    double containment = 0.0;
    // Containment is by characters, not words: "star" and "starship" share no word but score 0.75
    // × 0.5 = 0.375. "alien" against a four-word title containing it has an overlap of 1/4, so
    // 0.375 wins there too.
    if (na.find(nb) != std::string::npos || nb.find(na) != std::string::npos)
        containment = 0.75 * std::max(0.5, static_cast<double>(common) / static_cast<double>(larger));
    return std::max(jaccard, containment);
}

std::optional<std::string> title_version_tag(std::string_view title)
{
    std::string_view rest = util::trim_white_space(title);
    // Opening marks go first; otherwise the first bar of "|FR| Title" would be taken as the end of
    // the tag.
    rest = skip_code_points(
        rest, [](char32_t c) { return util::is_white_space(c) || c == '[' || c == '(' || c == '|'; });
    const auto marker = find_any_byte(rest, ")]:|");
    const auto dash = rest.find(" - ");
    // npos is the largest value, so the minimum picks whichever marker exists, or the earlier of
    // two.
    const auto end = std::min(marker, dash);
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string_view candidate = util::trim_white_space(rest.substr(0, end));
    // White space inside the candidate means ordinary title words, as in "Mission Impossible:
    // Fallout".
    for (std::size_t at = 0; at < candidate.size();) {
        const auto cp = code_point_at(candidate, at);
        if (util::is_white_space(cp.value))
            return std::nullopt;
        at += cp.size;
    }
    // Keeps what follows the last hyphen, so "4K-FR" becomes "FR"; a trailing hyphen leaves
    // nothing and fails the length test.
    if (const auto hyphen = candidate.rfind('-'); hyphen != std::string_view::npos)
        candidate.remove_prefix(hyphen + 1);
    if (candidate.size() < 2 || candidate.size() > 4)
        return std::nullopt;
    std::string tag;
    for (const char c : candidate) {
        if (c < 'A' || c > 'Z')
            return std::nullopt;
        tag.push_back(static_cast<char>(c - 'A' + 'a'));
    }
    return tag;
}

} // namespace vexa::meta
