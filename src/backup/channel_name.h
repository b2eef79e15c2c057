// What a channel's name says about which channel it is: providers write the same channel as
// "UK: News One FHD", "|UK| News 1 ᴴᴰ" or "News 1 (UK)". analyse_channel_name reduces a name
// (with its group and guide id) to a ChannelKey of identifying words, numbers, time-shift
// variant, language and quality, and marks events and separator rows that are never matched.
// Pure text work through ICU: any thread, never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::backup {

struct ChannelKey {
    std::vector<std::string> tokens; // identifying words in name order; numbers as their decimal text
    std::vector<std::string> minor_words; // fillers, short prefix words, language words that agree
    std::vector<std::string> qualifier_words; // feed and region qualifiers ("east", "feed", "canal", …)
    std::vector<std::uint32_t> numbers; // ascending
    std::optional<std::string> quality; // "FHD", "HD HEVC", "4K RAW 50fps"
    std::optional<std::string> tvg_id; // trimmed, lower case, only when it looks like a guide id
    std::optional<std::string> language; // a code of the alias table
    std::optional<std::uint8_t> variant; // N of a "+N" time-shift word
    bool excluded = false; // an event, a pay-per-view entry or a separator row

    bool operator==(const ChannelKey&) const = default;
};

ChannelKey analyse_channel_name(
    std::string_view name, std::optional<std::string_view> group, std::optional<std::string_view> tvg_id);

// Not excluded, and at least one token holds a letter.
bool is_matchable(const ChannelKey& key);

// An ASCII letter or a character with the Unicode Alphabetic property.
bool contains_letter(std::string_view text);

// Styled letters marked as words of their own (U+0001 before each run), compatibility forms
// folded, accents dropped, lower case, "24/7" forms out, "&" and "+" spelled out, "(x)" out.
std::string normalize_channel_words(std::string_view text);

// The maximal runs of letters and digits (Alphabetic or numeric beyond ASCII), in order.
std::vector<std::string> split_words(std::string_view text);

// Equal codes, two members of one regional group (ex-Yugoslav, Arabic, African), "en" with an
// English-speaking country, or "la" with a Latin American one.
bool languages_compatible(std::string_view a, std::string_view b);

// The plain letter of a small capital (ᴀ → a, ꜱ → s); none for any other character.
std::optional<char> fold_small_capital(char32_t c);

} // namespace vexa::backup
