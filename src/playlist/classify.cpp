/*
 * Derives kinds, episode parts and ids from M3U text alone. An address is scanned for its path
 * words, while an episode name is trimmed and tried against two patterns in turn. Ids come from
 * one 32-bit hash over UTF-16 units, and grouping uses it on the lower-cased series name to build
 * a single row from episodes already split. A change to the hash, the lower-casing or the id
 * format gives the same input another id, so rows stored under the old one no longer match.
 */
#include "playlist/classify.h"

#include <map>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "data/series_info.h"
#include "util/decimal.h"
#include "util/regex.h"
#include "util/white_space.h"

namespace vexa::playlist {
namespace {

// Separators that may stand between a series name, its season marker and the episode title.
constexpr std::string_view NAME_SEPARATORS = " .-_";

const util::Regex& season_pattern()
{
    // The first group is lazy and ends before the separators and marker: "Show S01E02 Title" gives
    // "Show", "01", "02" and " Title".
    static const util::Regex s_pattern(
        R"((?i)(.+?)[\s\.\-_]*(?:S|Season)\s*(\d+)[\s\.\-_]*(?:E|Ep|Episode)\s*(\d+)(.*))");
    return s_pattern;
}

const util::Regex& cross_pattern()
{
    // The separator before the season is required and the digits are limited, so "Film 1920x1080"
    // does not match, while "Show 3x07" does.
    static const util::Regex s_pattern(R"((.+?)[\s\.\-_]+(\d{1,2})[xX](\d{1,3})(.*))");
    return s_pattern;
}

std::string_view trim_trailing_separators(std::string_view text)
{
    while (!text.empty() && NAME_SEPARATORS.find(text.back()) != std::string_view::npos)
        text.remove_suffix(1);
    return text;
}

std::string_view trim_leading_separators(std::string_view text)
{
    while (!text.empty() && NAME_SEPARATORS.find(text.front()) != std::string_view::npos)
        text.remove_prefix(1);
    return text;
}

icu::UnicodeString to_unicode(std::string_view text)
{
    // ICU puts U+FFFD in place of malformed UTF-8, so bad bytes still give a hash instead of an
    // error.
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// Full Unicode lower-casing in the root locale, final sigma included.
std::string unicode_lower(std::string_view text)
{
    std::string out;
    to_unicode(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::uint32_t hash_units(const icu::UnicodeString& text)
{
    // Unsigned, so overflow wraps as the hash needs. "ab" gives 97 * 31 + 98 = 3105; a character
    // outside the basic plane counts as two units.
    std::uint32_t hash = 0;
    const char16_t* units = text.getBuffer();
    for (std::int32_t i = 0; i < text.length(); ++i)
        hash = hash * 31u + static_cast<std::uint32_t>(units[i]);
    return hash;
}

} // namespace

EntryKind classify_by_url_path(std::string_view address)
{
    // Looked for at each slash, ASCII letters in either case, without a lowered copy.
    const auto at_slash = [&](std::size_t slash, std::string_view lower_word) {
        if (address.size() - slash < lower_word.size())
            return false;
        for (std::size_t i = 0; i < lower_word.size(); ++i) {
            char c = address[slash + i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != lower_word[i])
                return false;
        }
        return true;
    };
    bool movie = false;
    for (std::size_t slash = address.find('/'); slash != std::string_view::npos;
         slash = address.find('/', slash + 1)) {
        // Series ends the scan at once, but a movie is only remembered, since a later series word
        // wins: "/movie/series/1" is Series.
        if (at_slash(slash, "/series/"))
            return EntryKind::Series;
        movie = movie || at_slash(slash, "/movie/");
    }
    return movie ? EntryKind::Movie : EntryKind::Live;
}

std::optional<EpisodeTitle> parse_episode_title(std::string_view name)
{
    const std::string_view text = util::trim_white_space(name);
    // A match of the season pattern is final, even when its series name turns out empty.
    auto match = season_pattern().search(text);
    if (!match)
        match = cross_pattern().search(text);
    if (!match)
        return std::nullopt;

    // The group takes at least one character, so ". S01E02" matches with "." as its name; trimming
    // empties it and the title is refused.
    const std::string_view series_name = trim_trailing_separators(util::trim_white_space(match->text(1)));
    if (util::trim_white_space(series_name).empty())
        return std::nullopt;

    EpisodeTitle title;
    title.series_name = std::string(series_name);
    // The groups hold only digits; those of other scripts (which \d also takes) do not read.
    title.season = util::parse_signed_decimal(match->text(2)).value_or(1);
    title.episode = util::parse_signed_decimal(match->text(3)).value_or(0);
    // " - Title" becomes "- Title", then "Title". The last trim removes white space that is not
    // among the separators, such as a tab.
    const std::string_view rest
        = util::trim_white_space(trim_leading_separators(util::trim_white_space(match->text(4))));
    // With nothing after the marker the whole trimmed name is the title, so "Show 3x07" keeps
    // "Show 3x07".
    title.episode_title = std::string(rest.empty() ? text : rest);
    return title;
}

std::uint32_t text_hash31(std::string_view text)
{
    return hash_units(to_unicode(text));
}

std::string movie_stream_id(std::optional<std::string_view> tvg_id, std::string_view address)
{
    if (tvg_id) {
        const std::string_view trimmed = util::trim_white_space(*tvg_id);
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    // The cast makes hashes from 2^31 up negative: 4294967295 is written as -1. Series ids use the
    // same hash unsigned.
    return fmt::format("{}", static_cast<std::int32_t>(text_hash31(address)));
}

SeriesRow group_m3u_series(
    std::int64_t playlist_id, const std::string& series_name, const std::vector<M3uEpisode>& episodes)
{
    data::SeriesInfo info;
    const M3uEpisode* first = episodes.empty() ? nullptr : &episodes.front();
    info.info.name = series_name;
    if (first != nullptr) {
        // Taken from the first episode even when it has no logo or group; later episodes are not
        // searched for one.
        info.info.cover = first->logo;
        info.info.genre = first->group;
    }
    for (const auto& episode : episodes) {
        // The season number becomes a text key, so "10" sorts before "2". Episodes with the same
        // number or address are all kept.
        info.episodes[fmt::format("{}", episode.season)].push_back(data::Episode {
            .id = episode.stream_url,
            .episode_num = episode.episode,
            .title = episode.episode_title,
            .season = episode.season,
            .movie_image = episode.logo,
        });
    }

    SeriesRow row;
    // Lower-casing keeps the id stable when only the letter case of the name changes between
    // loads.
    row.series_id = fmt::format("{}_{}", playlist_id, text_hash31(unicode_lower(series_name)));
    row.name = series_name;
    if (first != nullptr) {
        row.cover_url = first->logo;
        row.genre = first->group;
    }
    row.raw_episodes_json = data::write_series_info(info);
    row.episode_count = static_cast<std::int64_t>(episodes.size());
    return row;
}

} // namespace vexa::playlist
