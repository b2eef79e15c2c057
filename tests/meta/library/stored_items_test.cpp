/*
 * Checks what the library keeps in its database: rows of meta_items per item and source, the cache
 * counts, and local movies and series turned into JSON. Rows are written through insert_meta_item
 * or plain SQL, then read back through the meta_items and meta_cache_info commands or
 * serialize_local_item. Each test has its own CommandLibrary, so it can even drop a table without
 * touching the others.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/command_library.h"
#include "meta/library/item_meta_store.h"
#include "meta/library/library_item.h"
#include "meta/library/stored_items.h"

namespace vexa::meta {
namespace {

using nlohmann::json;

class StoredItems : public ::testing::Test {
protected:
    void write(MetaKind kind, std::string_view source, const ItemMeta& item)
    {
        // The writer stays locked until this function returns, so the lock is gone before a test
        // reads the row back.
        auto writer = m_lib.app_state().writer->lock();
        insert_meta_item(writer, kind, source, item);
    }
    // Sets genres and a rating but no year, so a later write for the same item can show that old
    // values are cleared and not kept.
    static ItemMeta found(std::int64_t id, std::string title)
    {
        ItemMeta item { .id = id, .kind = MetaKind::Movie, .found = true, .title = std::move(title) };
        item.genres = { "18", "80" };
        item.rating = 7.5;
        return item;
    }
    json items(const json& config, const std::string& kind, const json& ids)
    {
        return m_lib.ok("meta_items", { { "config", config }, { "kind", kind }, { "ids", ids } });
    }

    test::CommandLibrary m_lib;
    // The tmdb flag selects which source's rows the command reads; Cinemeta rows for the same ids
    // stay out of the answer.
    const json m_tmdb_config = { { "tmdb", true } };
};

TEST_F(StoredItems, UpsertKeepsOneRowPerItemAndSource)
{
    write(MetaKind::Movie, TMDB_SOURCE, found(7, "Heat"));
    write(MetaKind::Movie, CINEMETA_SOURCE, found(7, "Heat (Cinemeta)"));
    // Both rows have id 7 and differ only by source. The genre list is stored as one text with a
    // bar on either side of every entry.
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM meta_items WHERE genres='|18|80|' AND year IS NULL"), 2);
    // Written again as not found: every column replaced.
    write(MetaKind::Movie, TMDB_SOURCE, not_found_item_meta(MetaKind::Movie, 7));
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM meta_items"), 2);
    // The title, genres and rating of the first write must be gone. fetched_at is set for a
    // not-found item too, so the failed lookup has a time.
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM meta_items WHERE source='tmdb' AND found=0 AND title IS NULL "
                              "AND genres IS NULL AND rating IS NULL AND fetched_at > 0"),
        1);
    // A not-found row is part of the answer with found false, unlike an id without a row, which is
    // left out. Its NULL genres are read as an empty list.
    EXPECT_EQ(items(m_tmdb_config, "movie", { 7 }),
        json::parse(R"([{"id":7,"kind":"movie","found":false,"title":null,"year":null,"rating":null,)"
                    R"("votes":null,"genres":[],"poster":null,"backdrop":null,"overview":null,"popularity":null}])"));
    // Both flags off reads the Cinemeta rows.
    const auto cinemeta = items(json::object(), "movie", { 7 });
    ASSERT_EQ(cinemeta.size(), 1u);
    EXPECT_EQ(cinemeta[0]["title"], "Heat (Cinemeta)");
    EXPECT_EQ(cinemeta[0]["genres"], (json { "18", "80" }));
    EXPECT_EQ(cinemeta[0]["rating"], 7.5);
    // The other kind holds nothing.
    EXPECT_EQ(items(m_tmdb_config, "series", { 7 }), json::array());
}

TEST_F(StoredItems, ReadsInChunksOfFiveHundred)
{
    // The recursive query makes the ids 1 to 1200 without 1200 separate inserts. Id 3 gets the odd
    // genre text "|", which must not turn into a list with an empty entry.
    m_lib.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
               "INSERT INTO meta_items(kind, local_id, source, found, genres, fetched_at) "
               "SELECT 'movie', i, 'tmdb', 1, CASE WHEN i = 3 THEN '|' ELSE '' END, 0 FROM n");
    json ids = json::array();
    for (int i = 1; i <= 1200; ++i)
        ids.push_back(i);
    ids.push_back(1300); // no row
    const auto all = items(m_tmdb_config, "movie", ids);
    // 1201 ids are read as chunks of 500, 500 and 201. Id 1300 has no row and adds nothing, which
    // leaves 1200.
    ASSERT_EQ(all.size(), 1200u);
    EXPECT_EQ(all[2]["genres"], json::array()); // "|"
    // Index 1199 holds id 1200, so the chunks are joined in the order they were asked for.
    EXPECT_EQ(all[1199]["id"], 1200);

    // A repeat inside one chunk comes once; in two chunks, twice.
    json repeats = { 5, 5 };
    EXPECT_EQ(items(m_tmdb_config, "movie", repeats).size(), 1u);
    json apart = json::array();
    // The first 5 and the 499 ids from 2000 to 2498 fill the first chunk exactly, so the last 5 is
    // id number 501 and opens the second chunk. The ids from 2000 on have no rows, so only the two
    // 5s come back.
    apart.push_back(5);
    for (int i = 0; i < 499; ++i)
        apart.push_back(2000 + i);
    apart.push_back(5);
    EXPECT_EQ(items(m_tmdb_config, "movie", apart).size(), 2u);
    EXPECT_EQ(items(m_tmdb_config, "movie", json::array()), json::array());
}

TEST_F(StoredItems, ArgumentAndDatabaseFailures)
{
    // Bad arguments are answered with a plain message, while the database failure further down is
    // an object with a code.
    EXPECT_EQ(m_lib.fails("meta_items", { { "config", m_tmdb_config }, { "kind", "tv" }, { "ids", { 1 } } }),
        "invalid args `kind` for command `meta_items`: unknown variant `tv`, expected one of `movie`, `series`");
    EXPECT_EQ(m_lib.fails("meta_items", { { "config", m_tmdb_config }, { "kind", "movie" } }),
        "invalid args `ids` for command `meta_items`: command meta_items missing required key ids");
    m_lib.exec("DROP TABLE meta_items");
    const auto rejected = m_lib.call("meta_items", { { "config", m_tmdb_config }, { "kind", "movie" }, { "ids", { 1 } } });
    EXPECT_FALSE(rejected.ok);
    EXPECT_EQ(rejected.json_text, R"({"code":"db","message":"no such table: meta_items"})");
}

TEST_F(StoredItems, CacheInfoCountsAnswersAndMatchesApart)
{
    EXPECT_EQ(m_lib.ok("meta_cache_info"), json::parse(R"({"entries":0,"matches":0,"bytes":0})"));
    // Keys that begin with "match:" count as matches and the other two as entries. The 9 is made
    // of the 5 characters of 'abcdé' and the 4 of 'null': é counts once, and the '{}' of the
    // matches isn't added.
    m_lib.exec("INSERT INTO meta_cache VALUES ('tmdb:movie:1:en-US', 'abcdé', 0), ('best:x', 'null', 0), "
               "('match:movie:1', '{}', 0), ('match:series:2', '{}', 0)");
    EXPECT_EQ(m_lib.call("meta_cache_info").json_text, R"({"entries":2,"matches":2,"bytes":9})");
}

TEST_F(StoredItems, LibraryItemsInTheBrowsingForm)
{
    m_lib.exec("INSERT INTO playlists (id, name, type) VALUES (1, 'One', 'M3U');"
               "INSERT INTO vod (id, playlist_id, stream_id, name, stream_url, tmdb, added_at) VALUES "
               "(3, 1, 's3', 'Three', 'http://h/3', NULL, 10), (5, 1, 's5', 'Five', 'http://h/5', '603', 20);"
               "INSERT INTO series (id, playlist_id, series_id, name, raw_episodes_json, episode_count, added_at) "
               "VALUES (4, 1, 'x4', 'Show', '{\"1\":[]}', 8, 30)");
    // Id 5 is asked for twice and 99 has no row. The answer keeps the order and the repeat, giving
    // 5, 3, 5, where meta_items would drop a repeat within a chunk.
    const std::vector<std::int64_t> ids { 5, 3, 5, 99 };
    auto movies = serialize_local_item(m_lib.app_state(), MetaKind::Movie, ids);
    ASSERT_TRUE(movies);
    ASSERT_EQ(movies->size(), 3u);
    EXPECT_EQ((*movies)[0]["tmdb"], "603");
    // The dumped text fixes the order of the keys as well as the values, and shows that an unset
    // column comes as null instead of being left out.
    EXPECT_EQ((*movies)[1].dump(),
        R"({"id":3,"playlistId":1,"streamId":"s3","name":"Three","coverUrl":null,"plot":null,"genre":null,)"
        R"("rating":null,"releaseDate":null,"streamUrl":"http://h/3","sortOrder":0,"isFavorite":false,)"
        R"("lastWatched":null,"addedAt":10})");
    const std::vector<std::int64_t> series_ids { 4 };
    auto series = serialize_local_item(m_lib.app_state(), MetaKind::Series, series_ids);
    ASSERT_TRUE(series);
    // The row does hold raw episode JSON; it is kept out of this form, and only the count is
    // passed on.
    EXPECT_FALSE((*series)[0].contains("rawEpisodesJson"));
    EXPECT_EQ((*series)[0]["episodeCount"], 8);
    EXPECT_EQ(serialize_local_item(m_lib.app_state(), MetaKind::Movie, {})->size(), 0u);

    struct Saved {
        MetaKind kind;
        std::int64_t id;
    };
    LibraryItemTable table;
    table[{ MetaKind::Movie, 3 }] = (*movies)[1];
    // The table holds just movie 3. Movie 9 has no entry, and series 3 shares the number but not
    // the kind, so both are dropped.
    const std::vector<Saved> saved { { MetaKind::Movie, 9 }, { MetaKind::Movie, 3 }, { MetaKind::Series, 3 } };
    // The lambda gives the table key for a saved entry. Each kept result pairs that entry with its
    // item, which is why the JSON is in second.
    const auto kept = collect_items(saved, table, [](const Saved& s) { return std::pair { s.kind, s.id }; });
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].second["name"], "Three");
}

} // namespace
} // namespace vexa::meta
