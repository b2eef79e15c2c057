/*
 * Stores channels, movies and series in a fixture database and checks how they read back as
 * records and as JSON, how column types are judged, and that batched inserts store the same rows
 * as single ones. The fixture helpers take extra column names and matching SQL values as text, and
 * most tests then read through a reader. The batch test works on the writer instead and compares
 * two playlists by joining their columns into one text.
 */
#include <gtest/gtest.h>

#include "data/catalogue_store.h"
#include "store_fixture.h"

namespace vexa::data {
namespace {

class CatalogueStore : public test::StoreTest { };

TEST_F(CatalogueStore, ChannelRoundTripAndJson)
{
    auto playlist = add_playlist();
    auto bare = add_channel(playlist, "Bare", "http://bare");
    // The two lists are spliced into the INSERT, so the values have to match the column names in
    // number and order.
    auto full = add_channel(playlist, "Full", "http://full",
        ", stream_id, logo_url, group_name, tvg_id, tvg_chno, catchup, catchup_source, "
        "catchup_days, sort_order, is_favorite, last_watched, watch_count, is_hidden",
        ", '9', 'http://logo', 'News', 'full.tv', 12, 'xc', 'http://c/{utc}', 3, 4, 2, 1700, 5, 1");
    auto read = reader();
    auto channel = load_channel_row(read, full).value().value();
    // The is_favorite value 2 reads back as true, followed by last_watched 1700 and watch_count 5.
    // The is_hidden value 1 neither keeps the row from being loaded by id nor appears in the
    // record.
    EXPECT_EQ(channel,
        (Channel { full, playlist, "9", "Full", "http://logo", "http://full", "News", "full.tv", 12, "xc",
            "http://c/{utc}", 3, 4, true, 1700, 5 }));
    // Comparing the dumped text checks the order of the keys as well as their values. Columns
    // without a value are written as null and not left out.
    EXPECT_EQ(serialize_channel_row(load_channel_row(read, bare).value().value()).dump(),
        R"({"id":1,"playlistId":1,"streamId":null,"name":"Bare","logoUrl":null,"streamUrl":"http://bare",)"
        R"("groupName":null,"tvgId":null,"tvgChno":null,"catchup":null,"catchupSource":null,"catchupDays":0,)"
        R"("sortOrder":0,"isFavorite":false,"lastWatched":null,"watchCount":0})");
    // An unknown id is a success that holds nothing, so callers have to test the inner optional as
    // well as the outer result.
    EXPECT_FALSE(load_channel_row(read, 404).value().has_value());
}

TEST_F(CatalogueStore, MovieAndSeriesJsonLeaveOutAbsentTmdbAndEpisodes)
{
    auto playlist = add_playlist();
    auto plain = add_vod(playlist, "Plain", ", rating, added_at", ", 7.5, 100");
    auto tagged = add_vod(playlist, "Tagged", ", tmdb, added_at", ", '603', 100");
    auto blob = add_vod(playlist, "Blob", ", tmdb", ", x'00'");
    auto series
        = add_series(playlist, "Show", ", raw_episodes_json, tmdb, added_at", ", '{\"1\":[]}', '1399', 5");

    auto read = reader();
    auto movie = load_vod_row(read, plain).value().value();
    EXPECT_EQ(movie.rating, "7.5"); // a number written to a TEXT column reads back as text
    auto json = serialize_vod_item(movie);
    // Unlike the other absent fields, which are written as null, an absent tmdb has no key at all.
    EXPECT_FALSE(json.contains("tmdb"));
    EXPECT_EQ(json.dump(),
        R"({"id":1,"playlistId":1,"streamId":"s-Plain","name":"Plain","coverUrl":null,"plot":null,)"
        R"("genre":null,"rating":"7.5","releaseDate":null,)"
        R"("streamUrl":"http://example.test/movie/Plain.mp4","sortOrder":0,"isFavorite":false,)"
        R"("lastWatched":null,"addedAt":100})");
    EXPECT_EQ(serialize_vod_item(load_vod_row(read, tagged).value().value())["tmdb"], "603");
    // A blob in tmdb is read as absent and does not fail the row.
    EXPECT_FALSE(load_vod_row(read, blob).value()->tmdb.has_value());

    auto show = load_series_row(read, series).value().value();
    EXPECT_EQ(serialize_series_row(show)["rawEpisodesJson"], "{\"1\":[]}");
    auto listed
        = Statement::prepare(read, std::string("SELECT ") + std::string(SERIES_LIST_COLUMNS) + " FROM series")
              .value();
    ASSERT_EQ(listed.step().value(), Step::Row);
    auto from_list = serialize_series_row(map_series_row(listed).value());
    // The list columns do not select raw_episodes_json, so the mapped row has none and the key is
    // left out. The tmdb column is selected and stays.
    EXPECT_FALSE(from_list.contains("rawEpisodesJson"));
    EXPECT_EQ(from_list["tmdb"], "1399");

    // A query that does not select tmdb still maps, with none.
    auto narrow = Statement::prepare(read,
        "SELECT id, playlist_id, stream_id, name, cover_url, plot, genre, rating, "
        "release_date, stream_url, sort_order, is_favorite, last_watched, added_at "
        "FROM vod")
                      .value();
    ASSERT_EQ(narrow.step().value(), Step::Row);
    EXPECT_FALSE(map_vod_row(narrow).value().tmdb.has_value());
}

TEST_F(CatalogueStore, StorageClassesAreStrict)
{
    auto playlist = add_playlist();
    auto two = add_channel(playlist, "Two", "http://two", ", is_favorite", ", 2");
    // tvg_chno is an INTEGER column, but SQLite keeps '12a' as text because it does not convert to
    // a number. Reading it is then an error that fails the whole row and names the column.
    auto bad = add_channel(playlist, "Bad", "http://bad", ", tvg_chno", ", '12a'");
    auto read = reader();
    // The value 2 counts as true in the record and in the JSON, so the flag is not a comparison
    // with 1.
    EXPECT_TRUE(load_channel_row(read, two).value()->is_favorite);
    EXPECT_TRUE(serialize_channel_row(*load_channel_row(read, two).value())["isFavorite"].get<bool>());
    auto failed = load_channel_row(read, bad);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(app_error_text(failed.error()).find("tvg_chno"), std::string::npos);
}

} // namespace
} // namespace vexa::data

namespace vexa::data {
namespace {

TEST_F(CatalogueStore, RowsInsertedTogetherAreStoredAsOneByOne)
{
    // Around the numbers of rows one statement takes: whole batches, whole groups and a rest.
    for (const std::size_t count : { std::size_t { 1 }, std::size_t { 64 }, std::size_t { 130 },
             std::size_t { 1000 }, std::size_t { 2130 } }) {
        SCOPED_TRACE(count);
        // Both playlists get the same rows, one through the batch inserts and the other row by
        // row, so the second serves as the reference for the first.
        const auto together = add_playlist("Together");
        const auto alone = add_playlist("Alone");
        std::vector<ChannelRow> channels;
        std::vector<VodRow> movies;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            // stream_id is absent when i divides by 3 and group_name when i is even, so absent and
            // set values mix within a batch. Rows 0 to 3 already show the four combinations:
            // neither, both, only stream_id, only group_name.
            channels.push_back({ .stream_id = i % 3 ? std::optional("s" + n) : std::nullopt,
                .name = "C" + n,
                .logo_url = "http://l/" + n,
                .stream_url = "http://s/" + n,
                .group_name = i % 2 ? std::optional("G" + n) : std::nullopt,
                .tvg_id = "t" + n,
                .tvg_chno = static_cast<std::int64_t>(i),
                .catchup = "c" + n,
                .catchup_source = "cs" + n,
                .catchup_days = static_cast<std::int64_t>(i % 7),
                .sort_order = static_cast<std::int64_t>(i) });
            movies.push_back({ .stream_id = "m" + n,
                .name = "M" + n,
                .cover_url = "http://c/" + n,
                .plot = "p" + n,
                .genre = "g" + n,
                .rating = n,
                .release_date = "d" + n,
                .stream_url = "http://m/" + n,
                .sort_order = static_cast<std::int64_t>(i),
                .tmdb = i % 2 ? std::optional(n) : std::nullopt });
        }
        // The pointers are taken once both vectors are complete, because a growing vector moves
        // its rows and would leave earlier pointers dangling.
        std::vector<const ChannelRow*> channel_rows;
        std::vector<const VodRow*> movie_rows;
        for (std::size_t i = 0; i < count; ++i) {
            channel_rows.push_back(&channels[i]);
            movie_rows.push_back(&movies[i]);
        }
        {
            auto held = writer();
            auto writes = CatalogueWrites::prepare(held).value();
            // The batch may leave no gap between ids. In the second pass the channels of this
            // playlist get ids 3 to 66, after the two of the first pass, and 66 - 3 + 1 is the
            // count of 64.
            ASSERT_TRUE(writes.insert_channels(together, channel_rows).has_value());
            ASSERT_TRUE(writes.insert_vods(together, movie_rows).has_value());
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_TRUE(writes.insert_channel(alone, channels[i]).has_value());
                ASSERT_TRUE(writes.insert_vod(alone, movies[i]).has_value());
            }
        }
        auto held = writer();
        const auto stored = [&](const std::string& table, const std::string& columns, std::int64_t playlist) {
            // The inner query sorts by id, so the joined text follows the order of insertion and a
            // swapped pair of rows would show as a difference.
            auto statement = Statement::prepare(held,
                "SELECT group_concat(" + columns + ", ';') FROM (SELECT * FROM " + table
                    + " WHERE playlist_id = " + std::to_string(playlist) + " ORDER BY id)")
                                 .value();
            EXPECT_EQ(statement.step().value(), Step::Row);
            return statement.text(0);
        };
        // The columns that can be NULL go through quote(), which turns NULL into text. Without it
        // the || would make the whole row NULL, and group_concat would skip that row in silence.
        const std::string channel_columns
            = "quote(stream_id) || name || logo_url || stream_url || "
              "quote(group_name) || tvg_id || tvg_chno || catchup || catchup_source "
              "|| catchup_days || sort_order";
        const std::string movie_columns = "stream_id || name || cover_url || plot || genre || rating || "
                                          "release_date || stream_url || sort_order || quote(tmdb)";
        EXPECT_EQ(stored("channels", channel_columns, together), stored("channels", channel_columns, alone));
        EXPECT_EQ(stored("vod", movie_columns, together), stored("vod", movie_columns, alone));
        // In their order, one id after the other.
        EXPECT_EQ(
            test::query_int(held,
                "SELECT MAX(id) - MIN(id) + 1 FROM channels WHERE playlist_id = " + std::to_string(together)),
            static_cast<std::int64_t>(count));
    }
}

} // namespace
} // namespace vexa::data
