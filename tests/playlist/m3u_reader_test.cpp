#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "playlist/m3u_reader.h"
#include "test_support.h"
#include "util/regex.h"
#include "util/white_space.h"

using namespace vexa::playlist;
using namespace std::string_view_literals;

namespace {

struct ReadResult {
    std::vector<M3uItem> items;
    bool stopped = false; // feed() answered false
    std::optional<std::string> input_error;
    M3uEntryCounts counts;
    std::vector<std::uint64_t> reports;
};

// Feeds the text in pieces of the given size, as a load does with its reads.
ReadResult read_m3u(
    std::string_view text, std::size_t piece = M3U_READ_BYTES, std::size_t stop_after_items = SIZE_MAX)
{
    ReadResult result;
    M3uReader reader({
        .on_item =
            [&](M3uItem item) {
                result.items.push_back(std::move(item));
                return result.items.size() < stop_after_items;
            },
        .on_progress =
            [&](std::uint64_t bytes) {
                result.reports.push_back(bytes);
                return true;
            },
    });
    for (std::size_t at = 0; at < text.size(); at += piece) {
        if (!reader.feed(text.substr(at, piece))) {
            result.stopped = true;
            break;
        }
    }
    if (!result.stopped)
        reader.finish();
    result.input_error = reader.input_error();
    result.counts = reader.entry_counts();
    return result;
}

const ChannelRow& channel(const ReadResult& result, std::size_t index)
{
    return std::get<ChannelRow>(result.items.at(index));
}

} // namespace

TEST(M3uReader, ReadsTheHeaderGuideAddressInEitherSpelling)
{
    struct Case {
        std::string_view header;
        std::optional<std::string> guide;
    };
    const Case cases[] = {
        { R"(#EXTM3U url-tvg="http://g/one.xml")", "http://g/one.xml" },
        { R"(#EXTM3U X-TVG-URL = " http://g/two.xml " tvg-shift="1")", "http://g/two.xml" },
        { R"(#EXTM3U url-tvg="  ")", std::nullopt }, // blank after trimming
        { R"(#EXTM3U tvg-url="http://g/three.xml")", std::nullopt }, { "#EXTM3U", std::nullopt },
        { "\xef\xbb\xbf#EXTM3U url-tvg=\"http://g/bom.xml\"", "http://g/bom.xml" }, // byte-order mark
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        auto result = read_m3u(std::string(c.header) + "\n#EXTINF:-1,One\nhttp://h/1\n");
        ASSERT_FALSE(result.items.empty());
        if (c.guide) {
            ASSERT_EQ(result.items.size(), 2u);
            EXPECT_EQ(std::get<M3uHeader>(result.items[0]).guide_url, *c.guide);
        } else {
            ASSERT_EQ(result.items.size(), 1u);
        }
        // The entry after it is read either way.
        EXPECT_EQ(std::get<ChannelRow>(result.items.back()).name, "One");
    }
}

TEST(M3uReader, BuildsEntriesFromInfoAndAddressLines)
{
    struct Case {
        std::string_view text;
        ChannelRow row; // of the only entry
    };
    auto row = [](std::string name, std::string url) {
        ChannelRow out;
        out.name = std::move(name);
        out.stream_url = std::move(url);
        return out;
    };
    ChannelRow full = row("Full Name", "http://h/full");
    full.stream_id = full.tvg_id = "full.uk";
    full.logo_url = "http://l/full.png";
    full.group_name = "News, World";
    full.tvg_chno = 12;
    full.catchup = "default";
    full.catchup_source = "?utc={utc}";
    full.catchup_days = 7;
    ChannelRow chno_minus = row("T", "http://h/m");
    chno_minus.tvg_chno = -3;
    const Case cases[] = {
        { "#EXTM3U\n#EXTINF:-1 tvg-id=\" full.uk \" tvg-name=\"Full Name\" tvg-logo=\"http://l/full.png\" "
          "group-title=\"News, World\" tvg-chno=\"+12\" catchup=\"default\" catchup-source=\"?utc={utc}\" "
          "catchup-days=\"7\" tvg-country=\"UK\",Title, with comma\nhttp://h/full\n",
            full },
        // The title is the text after the last comma; without a comma it is empty.
        { "#EXTM3U\n#EXTINF:-1 group-title=\"\",Alpha, Beta\nhttp://h/a\n", row("Beta", "http://h/a") },
        { "#EXTM3U\n#EXTINF:-1 tvg-name=\"Named\"\nhttp://h/b\n", row("Named", "http://h/b") },
        { "#EXTM3U\n#EXTINF:-1\nhttp://h/c\n", row("http://h/c", "http://h/c") },
        // The later of two equal attributes counts; the later of two info lines applies.
        { "#EXTM3U\n#EXTINF:-1 tvg-name=\"A\" tvg-name=\"B\",T\nhttp://h/d\n", row("B", "http://h/d") },
        { "#EXTM3U\n#EXTINF:-1,First\n#EXTINF:-1,Second\nhttp://h/e\n", row("Second", "http://h/e") },
        // Player options, group lines and later headers leave the pending entry alone.
        { "#EXTM3U\n#EXTINF:-1,Opt\n#EXTVLCOPT:http-user-agent=Agent/1\n#EXTGRP:G\n#EXTM3U\n\nhttp://h/f\n",
            row("Opt", "http://h/f") },
        // An address with no info line before it, after the header.
        { "#EXTM3U\nhttp://h/g\n", row("http://h/g", "http://h/g") },
        // Windows line ends, blank-only values, numbers that do not read.
        { "#EXTM3U\r\n#EXTINF:-1 tvg-id=\"  \" tvg-logo=\"\" tvg-chno=\"12a\" "
          "catchup-days=\"x\",T\r\nhttp://h/w\r\n",
            row("T", "http://h/w") },
        { "#EXTM3U\n#EXTINF:-1 tvg-chno=\"-3\" catchup-days=\"\",T\nhttp://h/m\n", chno_minus },
        // Lines ended by a lone CR, as old Mac editors write them.
        { "#EXTM3U\r#EXTINF:-1,Mac\rhttp://h/mac\r", row("Mac", "http://h/mac") },
        { "#EXTM3U\r\r\n#EXTINF:-1,Mixed\n\rhttp://h/mix", row("Mixed", "http://h/mix") },
        // An address holding a NUL takes its entry with it; a line blank up to a NUL is
        // blank and keeps the pending entry.
        { "#EXTM3U\n#EXTINF:-1,Nul\nhttp://h/n\0junk\n#EXTINF:-1,Next\nhttp://h/next\n"sv,
            row("Next", "http://h/next") },
        { "#EXTM3U\n#EXTINF:-1,Blank\n\0\0\nhttp://h/b2\n"sv, row("Blank", "http://h/b2") },
        { "#EXTM3U\n#EXTINF:-1,Padded\n \0junk\nhttp://h/b3\n"sv, row("Padded", "http://h/b3") },
        // Without a final line feed the last line still counts.
        { "#EXTM3U\n#EXTINF:-1,Last\nhttp://h/z", row("Last", "http://h/z") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = read_m3u(c.text);
        ASSERT_EQ(result.items.size(), 1u);
        EXPECT_EQ(channel(result, 0), c.row);
    }
}

TEST(M3uReader, ReadsAttributeNamesOfAnyScriptAndValuesUpToTheirClosingQuote)
{
    struct Case {
        std::string_view attributes; // between "#EXTINF:" and ",T"
        std::optional<std::string> tvg_id;
        std::optional<std::string> group;
        std::string name = "T";
    };
    const Case cases[] = {
        { R"(-1 tvg-id="a" group-title="G")", "a", "G" },
        // A name is the whole run of name characters before ="; a longer one is another name.
        { R"(-1 xtvg-id="a" tvg_id="b" 1tvg-id="c")", std::nullopt, std::nullopt },
        { "-1 \xC3\xA4tvg-id=\"a\" tvg-name=\"N\"", std::nullopt, std::nullopt, "N" },
        { "-1 tvg-id\xC3\xA4=\"a\" group-title=\"G\"", std::nullopt, "G" },
        { "-1 \xD0\xB8\xD0\xBC\xD1\x8F=\"x\" tvg-id=\"a\"", "a", std::nullopt },
        { "-1 \xC3\xA9 tvg-id=\"a\"", "a", std::nullopt },
        // Values of any script, glued attributes, stray quotes, blanks trimmed.
        { "-1 tvg-name=\"Caf\xC3\xA9\" group-title=\"\xC3\x9Cn\xC3\xAF\"", std::nullopt, "\xC3\x9Cn\xC3\xAF",
            "Caf\xC3\xA9" },
        { R"(-1 tvg-id="a"group-title="G")", "a", "G" },
        { R"(-1 "tvg-id="a" "" group-title=" G ")", "a", "G" },
        { R"(-1 tvg-id = "a" group-title ="G")", std::nullopt, std::nullopt },
        { R"(-1 tvg-id="a" tvg-id="b")", "b", std::nullopt },
        // A value runs to the next quote, whatever stands between; without one there is none.
        { R"(-1 tvg-id="open group-title="G")", "open group-title=", std::nullopt },
        { R"(-1 tvg-id="a" group-title="G)", "a", std::nullopt },
        { "-1 tvg-id=\"a\" group-title=\"\xC3\xA9", "a", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto result = read_m3u("#EXTM3U\n#EXTINF:" + std::string(c.attributes) + ",T\nhttp://h/1\n");
        ASSERT_EQ(result.items.size(), 1u);
        EXPECT_EQ(channel(result, 0).tvg_id, c.tvg_id);
        EXPECT_EQ(channel(result, 0).group_name, c.group);
        EXPECT_EQ(channel(result, 0).name, c.name);
    }
}

TEST(M3uReader, ReadsRandomAttributeLinesAsTheAttributePatternDoes)
{
    // Lines made of the pieces that matter to the attribute syntax, letters of other scripts
    // among them, read by the reader and by the pattern itself.
    const std::string_view pieces[] = { "tvg-id", "group-title", "tvg-name", "tvg-logo", "=", "\"", "=\"",
        " ", "\t", "a", "-", "_", "1", "x", "\xC3\xA9", "\xE4\xB8\xAD", "\xD0\xB8" };
    const vexa::util::Regex pattern(R"re(([\w-]+)="([^"]*)")re");
    std::mt19937 random(20240617);
    for (int line = 0; line < 20000; ++line) {
        std::string attributes;
        const int count = static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i)
            attributes += pieces[random() % std::size(pieces)];
        std::map<std::string, std::string> expected;
        pattern.for_each_match(attributes, [&](const vexa::util::RegexMatch& match) {
            expected[std::string(match.text(1))] = std::string(vexa::util::trim_white_space(match.text(2)));
        });
        const auto value = [&](const std::string& name) -> std::optional<std::string> {
            const auto found = expected.find(name);
            if (found == expected.end() || found->second.empty())
                return std::nullopt;
            return found->second;
        };
        SCOPED_TRACE(attributes);
        auto result = read_m3u("#EXTM3U\n#EXTINF:-1 " + attributes + ",T\nhttp://h/1\n");
        ASSERT_EQ(result.items.size(), 1u);
        const ChannelRow& row = channel(result, 0);
        EXPECT_EQ(row.tvg_id, value("tvg-id"));
        EXPECT_EQ(row.group_name, value("group-title"));
        EXPECT_EQ(row.logo_url, value("tvg-logo"));
        EXPECT_EQ(row.name, value("tvg-name").value_or("T"));
        if (HasFailure())
            return;
    }
}

TEST(M3uReader, NumbersWithSignsAndCatchupDays)
{
    struct Case {
        std::string_view value;
        std::optional<std::int64_t> number;
    };
    const Case cases[] = {
        { "7", 7 },
        { "+12", 12 },
        { "-4", -4 },
        { " 9 ", 9 },
        { "12a", std::nullopt },
        { "", std::nullopt },
        { "+-1", std::nullopt },
        { "++1", std::nullopt },
        { "99999999999999999999", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto result = read_m3u("#EXTM3U\n#EXTINF:-1 tvg-chno=\"" + std::string(c.value) + "\" catchup-days=\""
            + std::string(c.value) + "\",T\nhttp://h/1\n");
        EXPECT_EQ(channel(result, 0).tvg_chno, c.number);
        EXPECT_EQ(channel(result, 0).catchup_days, c.number.value_or(0));
    }
}

TEST(M3uReader, ClassifiesMoviesAndEpisodesAndCountsSortPositions)
{
    const std::string text
        = "#EXTM3U\n"
          "#EXTINF:-1,Chan\nhttp://h/live/1.ts\n"
          "#EXTINF:-1 tvg-logo=\"p.jpg\" group-title=\"Films\",Film\nhttp://h/movie/u/p/2.mp4\n"
          "#EXTINF:-1 tvg-id=\"tt1\",Film Two\nhttp://h/movie/u/p/3.mp4\n"
          "#EXTINF:-1 group-title=\"Drama\",Show S02E05 Name\nhttp://h/series/u/p/4.mkv\n"
          "#EXTINF:-1 group-title=\"Docs\",Untitled Part\nhttp://h/series/u/p/5.mkv\n"
          "#EXTINF:-1,Bare\nhttp://h/series/u/p/6.mkv\n"
          "#EXTINF:-1,Chan 2\nhttp://h/live/7.ts\n";
    auto result = read_m3u(text);
    ASSERT_EQ(result.items.size(), 7u);
    EXPECT_EQ(result.counts.live, 2u);
    EXPECT_EQ(result.counts.movies, 2u);
    EXPECT_EQ(result.counts.episodes, 3u);

    EXPECT_EQ(channel(result, 0).sort_order, 0);
    const auto& film = std::get<VodRow>(result.items[1]);
    EXPECT_EQ(film.stream_id, movie_stream_id(std::nullopt, "http://h/movie/u/p/2.mp4"));
    EXPECT_EQ(film.name, "Film");
    EXPECT_EQ(film.cover_url, "p.jpg");
    EXPECT_EQ(film.genre, "Films");
    EXPECT_EQ(film.sort_order, 1);
    EXPECT_EQ(std::get<VodRow>(result.items[2]).stream_id, "tt1");

    const auto& split = std::get<M3uEpisode>(result.items[3]);
    EXPECT_EQ(split.series_name, "Show");
    EXPECT_EQ(split.episode_title, "Name");
    EXPECT_EQ(split.season, 2);
    EXPECT_EQ(split.episode, 5);
    EXPECT_EQ(split.name, "Show S02E05 Name");
    // A name that does not split falls back to the group, then to the name itself.
    const auto& grouped = std::get<M3uEpisode>(result.items[4]);
    EXPECT_EQ(grouped.series_name, "Docs");
    EXPECT_EQ(grouped.episode_title, "Untitled Part");
    EXPECT_EQ(grouped.season, 1);
    EXPECT_EQ(grouped.episode, 0);
    EXPECT_EQ(std::get<M3uEpisode>(result.items[5]).series_name, "Bare");
    EXPECT_EQ(channel(result, 6).sort_order, 6);
}

TEST(M3uReader, SkipsEntriesWhoseAddressHoldsANulAndKeepsNoAddressCutAtOne)
{
    // Whatever reads an address as a C string stops at its NUL: the entry would be stored, or
    // its logo fetched, under another address than the one written.
    struct Case {
        std::string_view text;
        std::vector<std::string> stored; // the stream addresses handed on, in order
        std::uint64_t skipped;
    };
    const Case cases[] = {
        { "#EXTM3U\n#EXTINF:-1,A\nhttp://h/a\0.ts\n#EXTINF:-1,B\nhttp://h/b\n"sv, { "http://h/b" }, 1 },
        { "#EXTM3U\n#EXTINF:-1,A\nhttp://h/a\0\n"sv, {}, 1 }, // a NUL at the very end too
        { "#EXTM3U\nhttp://h/movie/u/p/1\0.mp4\nhttp://h/series/u/p/2\0.mkv\n"sv, {}, 2 },
        { "#EXTM3U\n#EXTINF:-1,A\n\0\0\0\nhttp://h/a\n"sv, { "http://h/a" }, 0 }, // padding
        { "#EXTM3U\n#EXTINF:-1 tvg-name=\"N\0ame\",A\nhttp://h/a\n"sv, { "http://h/a" }, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        auto result = read_m3u(c.text);
        std::vector<std::string> stored;
        for (const auto& item : result.items)
            std::visit(
                [&](const auto& value) {
                    if constexpr (requires { value.stream_url; })
                        stored.push_back(value.stream_url);
                },
                item);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(result.counts.skipped, c.skipped);
        EXPECT_EQ(result.counts.total(), c.stored.size());
    }

    // A skipped entry takes no sort position, and its attributes do not pass to the next.
    auto after = read_m3u("#EXTM3U\n#EXTINF:-1 tvg-id=\"a\",A\nhttp://h/a\0\n#EXTINF:-1,B\nhttp://h/b\n"
                          "http://h/c\n"sv);
    ASSERT_EQ(after.items.size(), 2u);
    EXPECT_EQ(channel(after, 0).sort_order, 0);
    EXPECT_FALSE(channel(after, 0).tvg_id.has_value());
    EXPECT_EQ(channel(after, 1).name, "http://h/c");

    // The other addresses of an entry, and the header's guide, are dropped rather than cut.
    auto fields = read_m3u("#EXTM3U url-tvg=\"http://g/a\0.xml\"\n#EXTINF:-1 tvg-logo=\"http://l/a\0.png\" "
                           "catchup=\"append\" catchup-source=\"?utc=\0{utc}\",A\nhttp://h/a\n"sv);
    ASSERT_EQ(fields.items.size(), 1u);
    const ChannelRow& row = channel(fields, 0);
    EXPECT_EQ(row.stream_url, "http://h/a");
    EXPECT_FALSE(row.logo_url.has_value());
    EXPECT_FALSE(row.catchup_source.has_value());
    EXPECT_EQ(row.catchup, "append");
}

TEST(M3uReader, MarkerRuleBeforeTheFirstHeaderOrEntry)
{
    struct Case {
        std::string_view text;
        std::size_t entries;
    };
    const Case cases[] = {
        { "http://h/1\nhttp://h/2\n", 0 }, // bare addresses are not a playlist
        { "garbage\nhttp://h/1\n#EXTM3U\nhttp://h/2\n", 1 }, // lines before the marker are ignored
        { "#EXTINF:-1,No Header\nhttp://h/1\n", 1 }, // an entry line is a marker too
        { "#extm3u\nhttp://h/1\n", 0 }, // case-sensitive
        { "\xef\xbb\xbf#EXTM3U\nhttp://h/1\n", 1 }, // a byte-order mark before the header
        { "\xef\xbb\xbfhttp://h/1\n", 0 }, // ... and before no marker at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = read_m3u(c.text);
        EXPECT_EQ(result.counts.total(), c.entries);
        EXPECT_FALSE(result.input_error);
    }
}

TEST(M3uReader, RepairsBrokenUtf8AndTrimsUnicodeBlanks)
{
    auto result = read_m3u("#EXTM3U\n#EXTINF:-1,\u3000Caf\xe9 \xff\u00a0\nhttp://h/1\u2003\n");
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(channel(result, 0).name, "Caf\uFFFD \uFFFD");
    EXPECT_EQ(channel(result, 0).stream_url, "http://h/1");
}

TEST(M3uReader, StopsOnInputThatIsNotAPlaylist)
{
    const std::string line_limit(M3U_MAX_LINE_BYTES, 'a');
    struct Case {
        std::string name;
        std::string text;
        bool fails;
    };
    const std::string chunk_of_lines = std::string(1023, 'x') + "\n"; // 1 KiB per line
    std::string eight_mib, nine_mib;
    for (int i = 0; i < 8 * 1024; ++i)
        eight_mib += chunk_of_lines;
    nine_mib = eight_mib;
    for (int i = 0; i < 1024; ++i)
        nine_mib += chunk_of_lines;
    const Case cases[] = {
        { "line of limit - 1 bytes", "#EXTM3U\n" + line_limit.substr(1) + "\n", false },
        { "line of the limit", "#EXTM3U\n" + line_limit + "\n", false },
        { "line of limit + 1 bytes", "#EXTM3U\n" + line_limit + "a\n", true },
        { "2 MiB without a line feed", std::string(2 * 1024 * 1024, 's'), true },
        { "8 MiB without a marker", eight_mib + "#EXTM3U\n#EXTINF:-1,A\nhttp://h/1\n", true },
        { "8 MiB less a line, then a marker",
            eight_mib.substr(chunk_of_lines.size()) + "#EXTM3U\nhttp://h/1\n", false },
        { "9 MiB without a marker", nine_mib, true },
        { "9 MiB after a marker", "#EXTM3U\n" + nine_mib, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = read_m3u(c.text);
        EXPECT_EQ(result.stopped, c.fails);
        EXPECT_EQ(result.input_error.has_value(), c.fails);
        if (c.fails) {
            EXPECT_EQ(*result.input_error, NOT_A_PLAYLIST_TEXT);
        }
    }
}

TEST(M3uReader, StopsWhenTheSinkSaysSoAndReportsByBytesAndEntries)
{
    std::string text = "#EXTM3U\n";
    for (int i = 0; i < 2500; ++i)
        text += "#EXTINF:-1," + std::string(400, 'n') + "\nhttp://h/" + std::to_string(i) + "\n";
    auto all = read_m3u(text);
    EXPECT_EQ(all.counts.live, 2500u);
    // 2 reports by entries (1000, 2000), 1 by bytes (~1 MiB), and the final one.
    ASSERT_EQ(all.reports.size(), 4u);
    EXPECT_EQ(all.reports.back(), text.size());

    auto stopped = read_m3u(text, M3U_READ_BYTES, 10);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.items.size(), 10u);
    EXPECT_FALSE(stopped.input_error);
}

TEST(M3uReader, ReadsTheRealPlaylistTheSameInAnyPieceSize)
{
    const std::string text = vexa::test::read_file(vexa::test::testdata("m3u/iptv-org-index-2021-06.m3u"));
    ASSERT_FALSE(text.empty()) << "the shared test data is missing";
    auto result = read_m3u(text);
    ASSERT_FALSE(result.input_error);
    ASSERT_EQ(result.items.size(), 10'525u);
    EXPECT_EQ(result.counts.live, 10'525u);
    EXPECT_EQ(result.counts.movies + result.counts.episodes, 0u);

    std::size_t with_tvg_id = 0, with_group = 0, with_logo = 0;
    std::set<std::string> groups;
    for (std::size_t i = 0; i < result.items.size(); ++i) {
        const auto& row = channel(result, i);
        ASSERT_EQ(row.sort_order, static_cast<std::int64_t>(i));
        with_tvg_id += row.tvg_id.has_value();
        with_group += row.group_name.has_value();
        with_logo += row.logo_url.has_value();
        if (row.group_name)
            groups.insert(*row.group_name);
    }
    EXPECT_EQ(with_tvg_id, 8004u);
    EXPECT_EQ(with_group, 2294u);
    EXPECT_EQ(with_logo, 6359u);
    EXPECT_EQ(groups.size(), 26u);
    EXPECT_EQ(channel(result, 0).name, "&Flix");
    EXPECT_EQ(channel(result, 10'524).name, "한국선거방송"); // no tvg-name: the title

    // Pieces that cut lines anywhere give the same entries.
    auto odd = read_m3u(text, 7919);
    ASSERT_EQ(odd.items.size(), result.items.size());
    for (std::size_t i = 0; i < result.items.size(); i += 97)
        EXPECT_EQ(channel(odd, i), channel(result, i));
}
