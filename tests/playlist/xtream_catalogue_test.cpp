/*
 * Feeds hand-written JSON bodies to the readers of live, movie and series lists and checks the
 * rows, the counts and the errors that come back. Each reader is used in two ways: one call
 * returns the whole list, the other hands rows to a callback in batches and returns a report of
 * rows kept and records dropped. The tests hold both ways to the same results and separate two
 * kinds of bad input: a bad record costs itself, while a body that is not complete JSON fails the
 * list before a batch is handed on.
 */
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "playlist/xtream_catalogue.h"
#include "util/json_depth.h"

namespace vexa::playlist {
namespace {

const XtreamCreds CREDS { "http://h:8080", "u", "p" };
const CategoryNames LIVE_NAMES { { "1", "News" } };

// Reads a body that should succeed. A failure is recorded with the body's text and yields an empty
// list, so a test that expects no rows still fails when the reader returns an error.
std::vector<ChannelRow> live(const std::string& body)
{
    auto rows = read_live_streams(body, CREDS, LIVE_NAMES);
    EXPECT_TRUE(rows) << body;
    return rows ? *rows : std::vector<ChannelRow> {};
}

TEST(XtreamLists, BodiesThatAreNoListOrNoJson)
{
    // A byte order mark and white space around the list are accepted. The bodies after it are
    // valid JSON but not lists, or are an empty list, and count as no rows rather than as an
    // error.
    EXPECT_EQ(live("\xEF\xBB\xBF [{\"stream_id\":1}] \n").size(), 1u);
    EXPECT_TRUE(live(R"({"user_info":{"auth":0}})").empty());
    EXPECT_TRUE(live(R"("text")").empty());
    EXPECT_TRUE(live("null").empty());
    EXPECT_TRUE(live("[]").empty());
    // The cut-off object at the end shows that a body which is no list must still be complete JSON
    // to count as empty.
    for (const char* broken : { "<html><body>Error</body></html>", "[{\"stream_id\":1},{\"stream_", "",
             "[{\"stream_id\":1}] x", "{\"a\":" }) {
        SCOPED_TRACE(broken);
        const auto rows = read_live_streams(broken, CREDS, LIVE_NAMES);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error().kind, XtreamError::Kind::Unexpected);
    }
    // Stray bytes that are not UTF-8 cost nothing but themselves.
    const auto repaired = live("[{\"stream_id\":1,\"name\":\"Caf\xE9\"}]");
    // The lone byte E9 is replaced by U+FFFD and the record is kept.
    ASSERT_EQ(repaired.size(), 1u);
    EXPECT_EQ(repaired[0].name, "Caf\uFFFD");
}

TEST(XtreamLists, BatchesFollowTheListOnlyOnceTheWholeBodyIsChecked)
{
    std::string body = "[";
    for (int i = 0; i < 2500; ++i)
        body
            += (i > 0 ? "," : "") + fmt::format(R"({{"stream_id":{},"name":"C{}","category_id":"1"}})", i, i);
    body += "]";
    // Returns the reader's result, the size of each batch and the rows received. The size is
    // recorded before the answer is given, so stop_after 2 refuses more after the second batch,
    // and the default 0 never matches and never stops.
    const auto read_in_batches = [](const std::string& text, std::size_t stop_after = 0) {
        std::vector<std::size_t> sizes;
        std::vector<ChannelRow> rows;
        const auto count
            = read_live_streams(text, CREDS, LIVE_NAMES, 1000, [&](std::vector<ChannelRow> batch) {
                  sizes.push_back(batch.size());
                  std::move(batch.begin(), batch.end(), std::back_inserter(rows));
                  return sizes.size() != stop_after;
              });
        return std::tuple(count, sizes, rows);
    };

    const auto [count, sizes, rows] = read_in_batches(body);
    ASSERT_TRUE(count);
    EXPECT_EQ(count->rows, 2500u);
    EXPECT_EQ(count->dropped, 0u);
    // The last batch carries the remainder: 2500 rows in batches of 1000 leave 500.
    EXPECT_EQ(sizes, (std::vector<std::size_t> { 1000, 1000, 500 }));
    // Batches joined in order equal the list read in one call.
    EXPECT_EQ(rows, live(body));

    // A body that breaks near its end hands on nothing, not the rows before the break.
    for (const std::string& broken :
        { body.substr(0, body.size() - 20), body + " <br /><b>Fatal error</b>" }) {
        const auto [failed, handed, none] = read_in_batches(broken);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, XtreamError::Kind::Unexpected);
        EXPECT_TRUE(handed.empty());
    }

    // Refusing after the second batch ends the read as Cancelled, not as a short success. The 2000
    // rows handed over by then stay with the receiver, so a caller that stops has to deal with
    // them itself.
    const auto [stopped, after_stop, kept] = read_in_batches(body, 2);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, XtreamError::Kind::Cancelled);
    EXPECT_EQ(kept.size(), 2000u);
}

TEST(XtreamLists, TheCheckBeforeTheBatchesRefusesWhatTheReaderRefuses)
{
    // Values nested as deep as the reader goes, and one level deeper, after a first record.
    for (const std::size_t depth : { util::MAX_JSON_DEPTH, util::MAX_JSON_DEPTH + 1 }) {
        SCOPED_TRACE(depth);
        // The list and the record take two levels, so this many nested arrays bring the whole body
        // to exactly the depth under test.
        const std::size_t inner = depth - 2; // below the list and its record
        const std::string body = R"([{"stream_id":1},{"stream_id":2,"extra":)" + std::string(inner, '[')
            + std::string(inner, ']') + "}]";
        std::size_t handed = 0;
        // With batches of one, the shallow first record would be handed on before the deep one is
        // reached if the depth were not checked beforehand.
        const auto count = read_live_streams(body, CREDS, LIVE_NAMES, 1, [&](std::vector<ChannelRow> batch) {
            handed += batch.size();
            return true;
        });
        const bool readable = depth <= util::MAX_JSON_DEPTH;
        EXPECT_EQ(count.has_value(), readable);
        EXPECT_EQ(handed, readable ? 2u : 0u);
        EXPECT_EQ(read_live_streams(body, CREDS, LIVE_NAMES).has_value(), readable);
    }
}

TEST(XtreamLists, LiveRecordsBecomeChannelRows)
{
    // Numbers may come as text: "12" becomes channel number 12, "3.9" days are cut to 3, and the
    // id " 11 " loses its spaces. Unknown keys such as "extra" are skipped.
    const auto rows = live(R"([
        {"num":"12","name":"One","stream_id":" 11 ","stream_icon":"http://i/1.png","epg_channel_id":"one.uk",
         "category_id":"1","tv_archive":"1","tv_archive_duration":"3.9","extra":{"a":[1,2]}},
        {"num":0,"stream_id":12,"category_id":"9","tv_archive":true,"tv_archive_duration":-2},
        {"stream_id":null,"name":"no id"},
        {"name":"no key"},
        {"stream_id":13,"name":"twice","name":"again"},
        "a string", 5, ["13", "array"],
        {"stream_id":14,"tv_archive":false,"num":""}
    ])");
    // Of nine elements three remain, with ids 11, 12 and 14. A null or absent id, a repeated key,
    // and elements that are not objects each drop that element alone.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0],
        (ChannelRow { .stream_id = "11",
            .name = "One",
            .logo_url = "http://i/1.png",
            .stream_url = "http://h:8080/live/u/p/11.ts",
            .group_name = "News",
            .tvg_id = "one.uk",
            .tvg_chno = 12,
            .catchup = "xc",
            .catchup_days = 3 }));
    EXPECT_EQ(rows[1].name, "");
    // Category 9 has no entry in the names, so the group stays unset instead of showing the bare
    // id.
    EXPECT_EQ(rows[1].group_name, std::nullopt);
    EXPECT_EQ(rows[1].catchup, "xc");
    // A negative number of days is passed through as given, while the channel number 0 in the same
    // record counts as none.
    EXPECT_EQ(rows[1].catchup_days, -2);
    EXPECT_EQ(rows[1].tvg_chno, std::nullopt);
    EXPECT_EQ(rows[2].stream_id, "14");
    EXPECT_EQ(rows[2].catchup, std::nullopt);
}

TEST(XtreamLists, MovieAndSeriesRecordsWithTheirAliases)
{
    const auto movies = read_vod_streams(R"([
        {"stream_id":501,"name":"A","rating":7.5,"genre":"Own","category_id":"9","tmdb":"603"},
        {"stream_id":" 501 ","container_extension":"","rating":"7.50","releasedate":"2001","tmdb_id":"+603"},
        {"stream_id":501.0,"container_extension":"null","rating":8,"category_id":"2","tmdb":0},
        {"stream_id":502,"release_date":"x","releasedate":"y"},
        {"stream_id":503,"container_extension":"mkv","tmdb":"tt603"}
    ])",
        CREDS, CategoryNames { { "2", "Drama" } });
    ASSERT_TRUE(movies);
    ASSERT_EQ(movies->size(), 4u) << "two names of the release date in one record drop it";
    const auto& m = *movies;
    // Without an extension the address ends in mp4; the empty text and the text "null" in the next
    // two records count as no extension too.
    EXPECT_EQ(m[0].stream_url, "http://h:8080/movie/u/p/501.mp4");
    EXPECT_EQ(m[0].rating, "7.5");
    EXPECT_EQ(m[0].genre, "Own");
    EXPECT_EQ(m[0].tmdb, "603");
    EXPECT_EQ(m[1].stream_url, "http://h:8080/movie/u/p/501.mp4");
    // A rating sent as text keeps its spelling, so "7.50" stays apart from the number 7.5.
    EXPECT_EQ(m[1].rating, "7.50");
    EXPECT_EQ(m[1].release_date, "2001");
    EXPECT_EQ(m[1].tmdb, "+603");
    // The id is not normalised: 501.0 keeps its decimal part in the address, unlike the 501 of the
    // records before it.
    EXPECT_EQ(m[2].stream_url, "http://h:8080/movie/u/p/501.0.mp4");
    EXPECT_EQ(m[2].rating, "8");
    EXPECT_EQ(m[2].genre, "Drama");
    // A tmdb of 0, or one that is not a number such as "tt603", is left unset, while "+603" is
    // kept with its sign.
    EXPECT_EQ(m[2].tmdb, std::nullopt);
    EXPECT_EQ(m[3].stream_url, "http://h:8080/movie/u/p/503.mkv");
    EXPECT_EQ(m[3].tmdb, std::nullopt);

    const auto series = read_series_list(
        R"([{"series_id":3,"name":"Show","cover":"c","backdrop_path":["b"],"category_id":null,"genre":"Crime",
             "tmdb_id":"1396"},{"series_id":"","name":"no id"}])",
        CREDS, {});
    ASSERT_TRUE(series);
    // An empty series_id counts as no id, so the second record is dropped.
    ASSERT_EQ(series->size(), 1u);
    EXPECT_EQ((*series)[0],
        (SeriesRow { .series_id = "3", .name = "Show", .cover_url = "c", .genre = "Crime", .tmdb = "1396" }));
}

// One record that no JSON parser takes whole, or that can't be read, costs only itself: a name
// holding a lone surrogate escape reads with U+FFFD in its place, a number beyond a double
// reads as a value not given (an id so given leaves its record without one), and the records
// dropped are counted for the log.
TEST(XtreamLists, AnUnreadableRecordIsDroppedAloneAndCounted)
{
    // Builds 50 good records followed by six odd ones under the given id key. Two of the six
    // survive: "Cut" and "Low", whose lone surrogates are replaced. In "Low" the category and
    // number are too large for a double, yet the record stays because its id is readable.
    const auto body = [](std::string_view id) {
        std::string text = "[";
        for (int i = 0; i < 50; ++i)
            text += fmt::format(R"({{"{}":{},"name":"Good {}"}},)", id, i, i);
        text += fmt::format(R"({{"{0}":100,"name":"Cut \ud83d here"}},{{"{0}":1e400,"name":"Huge id"}},)"
                            R"({{"{0}":101,"name":"a","name":"twice"}},"a text",[1,2],)"
                            R"({{"{0}":102,"name":"Low \udc00","category_id":-1e999,"num":2e308}})"
                            "]",
            id);
        return text;
    };
    // Puts the three readers behind one shape so that the same body and checks serve them all.
    // Their row types differ, so names reduces the rows to their names, and counted runs the batch
    // form for its report.
    struct Kind {
        std::string_view id_key;
        std::function<Result<std::vector<std::string>, XtreamError>(const std::string&)> names;
        std::function<Result<ListReport, XtreamError>(const std::string&)> counted;
    };
    const auto names_of = [](const auto& rows) {
        std::vector<std::string> names;
        for (const auto& row : rows)
            names.push_back(row.name);
        return names;
    };
    // Accepts every batch, so a counted read is never cancelled.
    const auto hand_on = [](auto&&) { return true; };
    const Kind kinds[] = {
        { "stream_id",
            [&](const std::string& text) -> Result<std::vector<std::string>, XtreamError> {
                return names_of(VEXA_TRY(read_live_streams(text, CREDS, LIVE_NAMES)));
            },
            [&](const std::string& text) {
                return read_live_streams(text, CREDS, LIVE_NAMES, 10, RowBatches<ChannelRow>(hand_on));
            } },
        { "stream_id",
            [&](const std::string& text) -> Result<std::vector<std::string>, XtreamError> {
                return names_of(VEXA_TRY(read_vod_streams(text, CREDS, {})));
            },
            [&](const std::string& text) {
                return read_vod_streams(text, CREDS, {}, 10, RowBatches<VodRow>(hand_on));
            } },
        { "series_id",
            [&](const std::string& text) -> Result<std::vector<std::string>, XtreamError> {
                return names_of(VEXA_TRY(read_series_list(text, CREDS, {})));
            },
            [&](const std::string& text) {
                return read_series_list(text, CREDS, {}, 10, RowBatches<SeriesRow>(hand_on));
            } },
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.id_key);
        const std::string text = body(kind.id_key);
        const auto names = kind.names(text);
        ASSERT_TRUE(names) << xtream_error_text(names.error());
        // 50 good records plus "Cut" and "Low", in the order of the body.
        ASSERT_EQ(names->size(), 52u);
        EXPECT_EQ((*names)[49], "Good 49");
        EXPECT_EQ((*names)[50], "Cut \uFFFD here");
        EXPECT_EQ((*names)[51], "Low \uFFFD");
        const auto counted = kind.counted(text);
        ASSERT_TRUE(counted);
        // The batch form agrees with the whole list: 52 rows kept and 4 dropped account for all 56
        // elements.
        EXPECT_EQ(counted->rows, 52u);
        EXPECT_EQ(counted->dropped, 4u) << "the huge id, the name twice, the text and the array";
    }
    // Text that is not JSON for another reason still fails the list.
    for (const std::string broken : { R"([{"stream_id":1,"name":"\ud83d"},{"stream_id":1e400)",
             R"([{"stream_id":1,"name":"\uZZZZ"}])", R"([{"stream_id":1e400x}])" }) {
        // Leniency towards surrogates and huge numbers does not reach broken syntax: a list that
        // is never closed, an escape without hex digits, and a letter straight after a number.
        SCOPED_TRACE(broken);
        const auto rows = read_live_streams(broken, CREDS, LIVE_NAMES);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error().kind, XtreamError::Kind::Unexpected);
    }
}

} // namespace
} // namespace vexa::playlist
