/*
 * Builds a small library of films and series and checks which other copies of a title are found,
 * in what order and with what score. SetUp fills the tables before each test; find then opens a
 * read connection on that library, runs find_vod_sources and hands back the list. The film tests
 * compare the bare ids first, because the order is part of the result, and then look at single
 * entries.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backup/vod_sources.h"
#include "data/read_connection.h"
#include "fakes/command_library.h"
#include "meta/titles/title_index.h"

namespace vexa::backup {
namespace {

// The playing film is "EN - The Matrix (1999)" (id 10, tmdb 603) in playlist 1; playlist 2
// holds copies that agree or disagree on tag, year and tmdb, playlist 3 twelve exact copies.
class VodSourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cache is not a member of the fixture, while each test inserts the same ids into its
        // own library, so entries from an earlier test must not carry over.
        meta::clear_title_index_cache();
        m_lib.exec("INSERT INTO playlists (id, name, type, last_synced) VALUES (1, 'Own', 'M3U', 1), "
                   "(2, 'Other', 'M3U', 1), (3, 'Twelve', 'M3U', 1)");
        add(10, 1, "EN - The Matrix (1999)", "603");
        add(11, 1, "DE - The Matrix (1999)", "603"); // another language in its own playlist
        add(20, 2, "EN - The Matrix (1999)", "");
        add(21, 2, "The Matrix", ""); // no tag, no year
        add(22, 2, "Matrix Reloaded 4K", "603", "2003-05-15"); // only the catalogue id agrees
        add(23, 2, "EN - The Matrix (2000)", "9999"); // another catalogue id: another film
        add(24, 2, "EN - The Matrix (2000)", "0"); // "0" is no catalogue id; one year apart
        add(25, 2, "EN - The Matrix (2001)", ""); // two years apart
        for (int i = 0; i < 12; ++i)
            add(30 + i, 3, "EN - The Matrix (1999)", " ");
        m_lib.exec("INSERT INTO series (id, playlist_id, series_id, name, cover_url) VALUES "
                   "(50, 1, 'a', 'FR - Dark (2017)', 'http://h/c.jpg'), (51, 2, 'b', 'Dark (2017)', NULL)");
    }

    // An empty tmdb or date is stored as NULL, but the single blank given to playlist 3 stays a
    // blank, because NULLIF compares with the empty string only. The name is placed inside a
    // quoted SQL literal, so it must not contain a single quote.
    void add(
        int id, int playlist, const std::string& name, const std::string& tmdb, const std::string& date = "")
    {
        m_lib.exec(fmt::format("INSERT INTO vod (id, playlist_id, stream_id, name, genre, stream_url, tmdb, "
                               "release_date) VALUES ({0}, {1}, 's{0}', '{2}', 'Action', 'http://h/{0}.mp4', "
                               "NULLIF('{3}', ''), NULLIF('{4}', ''))",
            id, playlist, name, tmdb, date));
    }

    // A failed search is reported here and turned into an empty list, so the calling test can go
    // on to its own checks.
    std::vector<BackupSource> find(
        meta::MetaKind kind, std::int64_t id, std::vector<std::int64_t> exclude = {})
    {
        auto read = data::open_read_connection(m_lib.app_state()).value();
        auto found = find_vod_sources(read, kind, id, exclude);
        EXPECT_TRUE(found) << found.error();
        return found.value_or(std::vector<BackupSource> {});
    }

    static std::vector<std::int64_t> ids(const std::vector<BackupSource>& sources)
    {
        std::vector<std::int64_t> out;
        for (const auto& source : sources)
            out.push_back(source.id);
        return out;
    }

    test::CommandLibrary m_lib;
};

TEST_F(VodSourcesTest, OtherPlaylistsFirstThenByScoreAndAtMostEightEach)
{
    const auto found = find(meta::MetaKind::Movie, 10);
    // Id 20 scores 1.0, and so do the twelve copies 30 to 41, of which the limit keeps 30 to 37.
    // Then come 24 (0.95), 21 (0.882) and 22 (0.855), and 11 from the film's own playlist closes
    // the list. Ids 23 and 25 are dropped: one has another catalogue id, the other is two years
    // off.
    EXPECT_EQ(ids(found), (std::vector<std::int64_t> { 20, 30, 31, 32, 33, 34, 35, 36, 37, 24, 21, 22, 11 }));

    struct Expected {
        std::int64_t id;
        float score;
        bool exact;
        std::optional<std::string> lang;
        std::optional<std::uint16_t> year;
    };
    // EXPECT_EQ compares floats exactly, so the scores are written as products of float factors; a
    // rounded literal such as 0.882F could differ in the last bit.
    const Expected expected[] = {
        { 20, 1.0F, true, "EN", 1999 },
        { 24, 1.0F * 0.95F, true, "EN", 2000 },
        { 21, 0.9F * 0.98F, false, std::nullopt, std::nullopt },
        // Found by its catalogue id: the differing year still costs × 0.95, the year of the
        // release date counts, and its quality label comes from its name.
        { 22, 0.9F * 0.95F, false, std::nullopt, 2003 },
        { 11, 0.85F, false, "DE", 1999 },
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        const auto source
            = std::find_if(found.begin(), found.end(), [&](const BackupSource& s) { return s.id == e.id; });
        ASSERT_NE(source, found.end());
        EXPECT_EQ(source->score, e.score);
        EXPECT_EQ(source->exact, e.exact);
        EXPECT_EQ(source->lang, e.lang);
        EXPECT_EQ(source->year, e.year);
        EXPECT_EQ(source->same_playlist, e.id == 11);
        EXPECT_EQ(source->stream_url, fmt::format("http://h/{}.mp4", e.id));
        EXPECT_EQ(source->group, "Action");
    }
    EXPECT_EQ(found[found.size() - 2].quality, "4K");
    EXPECT_EQ(found.back().playlist_name, "Own");
}

TEST_F(VodSourcesTest, TheOwnPlaylistIsSearchedEvenWhenExcluded)
{
    // Excluding playlist 3 removes its copies, but excluding playlist 1 has no effect, since the
    // film itself lives there: 11 is still found.
    const auto found = find(meta::MetaKind::Movie, 10, { 1, 3 });
    EXPECT_EQ(ids(found), (std::vector<std::int64_t> { 20, 24, 21, 22, 11 }));
    EXPECT_TRUE(found.back().same_playlist);
}

TEST_F(VodSourcesTest, SeriesHaveNoStreamAndTheirYearFromTheTitle)
{
    const auto found = find(meta::MetaKind::Series, 50);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, 51);
    EXPECT_EQ(found[0].stream_url, std::nullopt);
    EXPECT_EQ(found[0].year, 2017);
    EXPECT_EQ(found[0].score, 0.9F); // tagged source, untagged copy

    auto read = data::open_read_connection(m_lib.app_state()).value();
    // Id 10 exists as a film only, so asking for it as a series must fail: the kind decides where
    // the id is looked up.
    const auto missing = find_vod_sources(read, meta::MetaKind::Series, 10, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such title");
    // An empty list of ids is a success with no candidates, not an error.
    EXPECT_TRUE(load_vod_candidates(read, meta::MetaKind::Movie, {}).value().empty());
}

} // namespace
} // namespace vexa::backup
