#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "backup/channel_name.h"
#include "test_support.h"

namespace vexa::backup {

void PrintTo(const ChannelKey& key, std::ostream* out)
{
    *out << fmt::format(
        "{{tokens {} minor {} qualifiers {} numbers {} quality {} tvg {} language {} variant {} "
        "excluded {}}}",
        key.tokens, key.minor_words, key.qualifier_words, key.numbers, key.quality.value_or("-"),
        key.tvg_id.value_or("-"), key.language.value_or("-"),
        key.variant ? std::to_string(*key.variant) : "-", key.excluded);
}

namespace {

struct Case {
    std::string name;
    std::optional<std::string> group;
    std::optional<std::string> tvg_id;
    ChannelKey key;
    bool matchable = true;
};

void check(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.group.value_or("-") + " / " + c.tvg_id.value_or("-"));
        const auto key = analyse_channel_name(c.name, c.group, c.tvg_id);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(is_matchable(key), c.matchable);
    }
}

TEST(ChannelName, ProviderSpellingsReduceToTheirKey)
{
    check({
        // A prefix alias sets the language and is not kept as a word; number words count.
        { "UK: News One FHD", {}, {},
            { .tokens = { "news", "1" }, .numbers = { 1 }, .quality = "FHD", .language = "uk" } },
        // The leading "|" leaves an empty prefix: 'fr' is a body word; the styled 'ᴴᴰ' is a tag.
        { "|FR| Orbit Sports 2 ᴴᴰ", {}, {},
            { .tokens = { "orbit", "sport", "2" },
                .minor_words = { "fr" },
                .numbers = { 2 },
                .quality = "HD",
                .language = "fr" } },
        { "Orbit Sports 1 +1", {}, {},
            { .tokens = { "orbit", "sport", "1" }, .numbers = { 1 }, .variant = 1 } },
        { "Orbit +256", {}, {}, { .tokens = { "orbit" } } },
        { "Orbit +255", {}, {}, { .tokens = { "orbit" }, .variant = 255 } },
        { "Movies 24/7", {}, {}, { .tokens = { "movie" } } },
        { "News 24x7 24-7", {}, {}, { .tokens = { "news" } } },
        // Bracketed text goes before the words are read; parentheses stay, but for one letter.
        { "News [FHD]", {}, {}, { .tokens = { "news" } } },
        { "News (FHD)", {}, {}, { .tokens = { "news" }, .quality = "FHD" } },
        { "News (A)", {}, {}, { .tokens = { "news" } } },
        { "Orbit 3840p", {}, {}, { .tokens = { "orbit" } } },
        { "Orbit 1080i", {}, {}, { .tokens = { "orbit" }, .quality = "FHD" } },
        // A frame rate is a mark, not a number.
        { "Orbit 4K RAW 50fps", {}, {}, { .tokens = { "orbit" }, .quality = "4K RAW 50fps" } },
        { "Orbit HD HEVC", {}, {}, { .tokens = { "orbit" }, .quality = "HD HEVC" } },
        { "Canal+ Sport", {}, {}, { .tokens = { "plus", "sport" }, .qualifier_words = { "canal" } } },
        // A body alias that disagrees with the prefix's language, and an ambiguous code, are words.
        { "DE: Kino 1 UK", {}, {}, { .tokens = { "kino", "1", "uk" }, .numbers = { 1 }, .language = "de" } },
        { "DE: Kino 1 AT", {}, {}, { .tokens = { "kino", "1", "at" }, .numbers = { 1 }, .language = "de" } },
        { "EN: Kino 1 UK", {}, {},
            { .tokens = { "kino", "1" }, .minor_words = { "uk" }, .numbers = { 1 }, .language = "en" } },
        // Cut at digit changes, unless a part would be one letter.
        { "News24HD 007", {}, {},
            { .tokens = { "news", "24", "7" }, .numbers = { 7, 24 }, .quality = "HD" } },
        { "F1 TV", {}, {}, { .tokens = { "f1" }, .minor_words = { "tv" } } },
        { "Orbit 99999999999", {}, {}, { .tokens = { "orbit", "99999999999" } } },
        { "Télé Class", {}, {}, { .tokens = { "tele", "class" } } },
        { "Rock & Roll", {}, {}, { .tokens = { "rock", "roll" }, .minor_words = { "and" } } },
        { "⚽ Goal", {}, {}, { .tokens = { "o", "goal" } } },
        { "ＡＢＣ ＮＥＷＳ", {}, {}, {}, false },
        { "𝐍𝐞𝐰𝐬 Orbit", {}, {}, { .tokens = { "orbit" } } },
        { "ᴏʀʙɪᴛ", {}, {}, {}, false },
        // The only separator is the last character: every word is a prefix word.
        { "Orbit One:", {}, {}, { .minor_words = { "orbit", "one" } }, false },
        // A prefix with "and" keeps its words; a long one is no prefix.
        { "Rock and Roll: Hits", {}, {}, { .tokens = { "hits" }, .minor_words = { "rock", "and", "roll" } } },
        { "Breaking International: Now", {}, {}, { .tokens = { "breaking", "international", "now" } } },
    });
}

TEST(ChannelName, EventsAndSeparatorRowsAreExcluded)
{
    check({
        { "##### SPORTS #####", {}, {}, { .tokens = { "sport" }, .excluded = true }, false },
        { "PPV 3: Boxing", {}, {},
            { .tokens = { "boxing" }, .minor_words = { "ppv", "3" }, .excluded = true }, false },
        { "Football 2024-05-17 20:00", {}, {},
            { .tokens = { "football", "2024", "5", "17", "20", "0" },
                .numbers = { 0, 5, 17, 20, 2024 },
                .excluded = true },
            false },
        { "NO EVENT STREAMING", {}, {}, { .tokens = { "no", "event", "streaming" }, .excluded = true },
            false },
        { "Orbit 1", "Live Events", {}, { .tokens = { "orbit", "1" }, .numbers = { 1 }, .excluded = true },
            false },
        { "●●● UK ●●●", {}, {}, { .minor_words = { "uk" }, .language = "uk", .excluded = true }, false },
        // Fewer than three characters, or decoration on neither end, is a name.
        { "--", {}, {}, {}, false },
        { "A ## B", {}, {}, { .tokens = { "a", "b" } } },
    });
}

TEST(ChannelName, GuideIdsAndGroupLanguage)
{
    check({
        { "News", {}, " News1.UK ", { .tokens = { "news" }, .tvg_id = "news1.uk" } },
        { "News", {}, "123", { .tokens = { "news" } } },
        { "News", {}, "news", { .tokens = { "news" } } },
        { "News", {}, "a.b", { .tokens = { "news" } } },
        { "News", "Sports | United Kingdom", {}, { .tokens = { "news" } } },
        { "News", "UK Sports", {}, { .tokens = { "news" }, .language = "uk" } },
        // Skipped words count towards the six looked at; an ambiguous code only as the first.
        { "News", "HD VIP 4K UHD FHD PPV France", {}, { .tokens = { "news" }, .excluded = true }, false },
        { "News", "HD VIP 4K UHD FHD France", {}, { .tokens = { "news" }, .language = "fr" } },
        { "News", "Sport IT", {}, { .tokens = { "news" } } },
        { "News", "IT Sport", {}, { .tokens = { "news" }, .language = "it" } },
        // The name's language wins over the group's.
        { "DE: News", "UK Sports", {}, { .tokens = { "news" }, .language = "de" } },
    });
}

// Names as they stand in the real iptv-org playlist, with their group and guide id.
TEST(ChannelName, RealPlaylistNames)
{
    const std::vector<Case> cases = {
        { "&privé HD", "Movies", "priveHD.in",
            { .tokens = { "prive" }, .minor_words = { "and" }, .quality = "HD", .tvg_id = "privehd.in" } },
        { "1+1", {}, "1Plus1.ua",
            { .tokens = { "1" }, .numbers = { 1 }, .tvg_id = "1plus1.ua", .variant = 1 }, false },
        { "24 Канал (1080p)", "News", "24Kanal.ua",
            { .tokens = { "24", "канал" }, .numbers = { 24 }, .quality = "FHD", .tvg_id = "24kanal.ua" } },
        { "24/7 Canal de Noticias (720p)", "News", "247CanaldeNoticias.ar",
            { .tokens = { "de", "noticia" },
                .qualifier_words = { "canal" },
                .quality = "HD",
                .tvg_id = "247canaldenoticias.ar" } },
        { "+23 ES COMO TU HD", {}, {}, { .tokens = { "es", "como", "tu" }, .quality = "HD", .variant = 23 } },
        { "10 Bold (576p) [Geo-blocked]", {}, "10Bold.au",
            { .tokens = { "10", "bold" }, .numbers = { 10 }, .quality = "SD", .tvg_id = "10bold.au" } },
        { "3/24 (1080p)", "News", "324.es",
            { .tokens = { "3", "24" }, .numbers = { 3, 24 }, .quality = "FHD", .tvg_id = "324.es" }, false },
        { "1HD (Music)", {}, "1HDMusic.hu",
            { .tokens = { "1", "music" }, .numbers = { 1 }, .quality = "HD", .tvg_id = "1hdmusic.hu" } },
        { "24 TV (1080p)", {}, "24TV.tr",
            { .tokens = { "24" },
                .minor_words = { "tv" },
                .numbers = { 24 },
                .quality = "FHD",
                .tvg_id = "24tv.tr" },
            false },
    };
    // Each row is an entry of the file: its guide id, group and display name.
    const std::string playlist = test::read_file(test::testdata("m3u/iptv-org-index-2021-06.m3u"));
    for (const auto& c : cases) {
        const std::string entry = fmt::format("group-title=\"{}\",{}\n", c.group.value_or(""), c.name);
        const auto at = playlist.find(entry);
        ASSERT_NE(at, std::string::npos) << entry;
        const auto line = playlist.rfind("#EXTINF", at);
        EXPECT_NE(playlist.substr(line, at - line).find(fmt::format("tvg-id=\"{}\"", c.tvg_id.value_or(""))),
            std::string::npos)
            << entry;
    }
    check(cases);
}

TEST(ChannelName, LanguagesAgreeWithinTheirGroups)
{
    struct Pair {
        std::string a;
        std::string b;
        bool agree;
    };
    const Pair pairs[] = {
        { "uk", "uk", true },
        { "uk", "en", true },
        { "en", "us", true },
        { "uk", "us", false },
        { "rs", "hr", true },
        { "me", "exyu", true },
        { "eg", "sa", true },
        { "ng", "za", true },
        { "la", "mx", true },
        { "mx", "co", false },
        { "la", "es", false },
        { "ar", "arg", false },
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.a + " " + pair.b);
        EXPECT_EQ(languages_compatible(pair.a, pair.b), pair.agree);
        EXPECT_EQ(languages_compatible(pair.b, pair.a), pair.agree);
    }
}

} // namespace
} // namespace vexa::backup
