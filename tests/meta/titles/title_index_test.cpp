#include <thread>

#include <gtest/gtest.h>

#include "fakes/command_library.h"
#include "meta/titles/title_index.h"

namespace vexa::meta {
namespace {

class TitleIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cache is process-wide and other tests' databases reuse playlist ids.
        clear_title_index_cache();
        m_lib.exec("INSERT INTO playlists (id, name, type, last_synced) VALUES (1, 'One', 'M3U', 100);"
                   "INSERT INTO vod (id, playlist_id, stream_id, name, genre, release_date, stream_url) VALUES "
                   "(1, 1, 'a', 'EN - The Matrix (1999)', 'Action', NULL, 'u'),"
                   "(2, 1, 'b', '[FR] MATRÍX 1080p', 'Kids', '2003-05-01', 'u'),"
                   "(3, 1, 'c', '!!! ???', NULL, NULL, 'u'),"
                   "(4, 1, 'd', 'Movie (2001)', 'kids', '1999-01-01', 'u'),"
                   "(5, 1, 'e', 'matrix', NULL, '199', 'u');"
                   "INSERT INTO series (id, playlist_id, series_id, name, genre) VALUES (7, 1, 's', 'DE: Dark 2017', NULL)");
    }
    TitleIndexHandle load(MetaKind kind = MetaKind::Movie, std::vector<std::string> hidden = {}, std::int64_t playlist = 1)
    {
        auto index = load_title_index_locked(m_lib.app_state(), playlist, kind, hidden);
        EXPECT_TRUE(index) << index.error().message;
        return index ? *index : nullptr;
    }

    test::CommandLibrary m_lib;
};

TEST_F(TitleIndexTest, KeysGatherTheRowsOfOneTitle)
{
    const auto index = load();
    const auto* matrix = index->find("matrix");
    ASSERT_NE(matrix, nullptr);
    const std::vector<TitleIndexEntry> expected {
        { 1, 1999, "en" }, // the year of the name
        { 2, 2003, "fr" }, // the year of the release date
        { 5, std::nullopt, std::nullopt }, // "199" is no date
    };
    EXPECT_EQ(*matrix, expected);
    // The name's year wins over the release date.
    EXPECT_EQ(*index->find("movie"), (std::vector<TitleIndexEntry> { { 4, 2001, std::nullopt } }));
    EXPECT_EQ(index->key_count(), 2u); // the punctuation-only name has no key
    EXPECT_EQ(index->find("the matrix"), nullptr);

    const auto series = load(MetaKind::Series);
    EXPECT_EQ(*series->find("dark"), (std::vector<TitleIndexEntry> { { 7, 2017, "de" } }));
}

TEST_F(TitleIndexTest, HiddenCategoriesMatchExactly)
{
    const auto index = load(MetaKind::Movie, { "Kids" });
    EXPECT_EQ(index->find("matrix")->size(), 2u); // genre "Kids" left out
    EXPECT_NE(index->find("movie"), nullptr); // "kids" stays
}

TEST_F(TitleIndexTest, CachedUntilThePlaylistLoadsAgain)
{
    const auto first = load();
    EXPECT_EQ(load(), first); // the very same index
    m_lib.exec("INSERT INTO vod (id, playlist_id, stream_id, name, stream_url) VALUES (9, 1, 'z', 'Zulu', 'u')");
    EXPECT_EQ(load(), first); // rows changed, last_synced not
    EXPECT_EQ(load()->find("zulu"), nullptr);

    m_lib.exec("UPDATE playlists SET last_synced = 200 WHERE id = 1");
    const auto rebuilt = load();
    EXPECT_NE(rebuilt, first);
    EXPECT_NE(rebuilt->find("zulu"), nullptr);
    EXPECT_EQ(first->find("zulu"), nullptr); // a replaced index lives on for its holders

    // Another order of the same hidden names is another entry.
    const auto ab = load(MetaKind::Movie, { "A", "B" });
    const auto ba = load(MetaKind::Movie, { "B", "A" });
    EXPECT_NE(ab, ba);
    EXPECT_EQ(ab->key_count(), ba->key_count());
    EXPECT_EQ(load(MetaKind::Movie, { "A", "B" }), ab);

    clear_title_index_cache();
    EXPECT_NE(load(), rebuilt);
}

TEST_F(TitleIndexTest, UnknownPlaylistIsEmptyUntilItLoads)
{
    const auto empty = load(MetaKind::Movie, {}, 2);
    EXPECT_EQ(empty->key_count(), 0u);
    m_lib.exec("INSERT INTO playlists (id, name, type, last_synced) VALUES (2, 'Two', 'M3U', 5);"
               "INSERT INTO vod (id, playlist_id, stream_id, name, stream_url) VALUES (20, 2, 'x', 'Heat', 'u')");
    EXPECT_NE(load(MetaKind::Movie, {}, 2)->find("heat"), nullptr);
}

TEST_F(TitleIndexTest, DatabaseFailuresLeaveTheCache)
{
    const auto cached = load();
    m_lib.exec("UPDATE playlists SET last_synced = 300 WHERE id = 1; ALTER TABLE vod RENAME TO vod_gone");
    const auto failed = load_title_index_locked(m_lib.app_state(), 1, MetaKind::Movie, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), meta_error("db", "no such table: vod"));
    m_lib.exec("ALTER TABLE vod_gone RENAME TO vod");
    EXPECT_EQ(load(), load());
}

TEST_F(TitleIndexTest, ConcurrentRequestsEachGetAWholeIndex)
{
    std::vector<std::size_t> sizes(6);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < sizes.size(); ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 20; ++round) {
                    if (t == 0 && round % 5 == 0)
                        clear_title_index_cache();
                    auto index = load_title_index_locked(m_lib.app_state(), 1, MetaKind::Movie, {});
                    sizes[t] = index ? (*index)->key_count() : 0;
                }
            });
        }
    }
    for (const auto size : sizes)
        EXPECT_EQ(size, 2u);
}

TEST(ReleaseDateYear, FirstFourBytes)
{
    struct Case {
        std::string_view date;
        std::optional<std::uint16_t> year;
    };
    const Case cases[] = {
        { "2100-01-01", 2100 },
        { "1999", 1999 },
        { "2019–2021", 2019 },
        { "1899-12-31", std::nullopt },
        { "2101", std::nullopt },
        { "199", std::nullopt },
        { "19x9", std::nullopt },
        { "2019\x80", std::nullopt }, // the fifth byte continues a character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(release_date_year(c.date), c.year);
    }
}

} // namespace
} // namespace vexa::meta
