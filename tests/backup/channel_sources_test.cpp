#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backup/channel_index.h"
#include "backup/channel_sources.h"
#include "fakes/command_library.h"
#include "fakes/m3u_library.h"
#include "test_support.h"

namespace vexa::backup {
namespace {

ChannelKey key_of(const std::string& name, std::optional<std::string> tvg_id = std::nullopt)
{
    return analyse_channel_name(name, std::nullopt, tvg_id);
}

TEST(ChannelScore, NamesOfOneChannelScoreAndOthersDoNot)
{
    struct Case {
        std::string source;
        std::string candidate;
        std::optional<float> score;
        std::optional<std::string> tvg_id = std::nullopt; // given to both sides
    };
    const Case cases[] = {
        // The same name in two playlists, with or without a guide id, is the same channel.
        { "News One", "News One", 1.0F },
        { "News One", "News 1", 1.0F },
        { "News One", "News One", 1.0F, "newsone.uk" },
        // A language on one side only: the shared guide id settles it, nothing else does.
        { "UK: News One", "News One", 1.0F, "newsone.uk" },
        { "UK: News One", "News One", 0.9F },
        // Names that differ in quality, word order or minor words stay uncertain.
        { "News One HD", "News One FHD", 0.9F },
        { "News One HD", "News One HD", 1.0F },
        { "One News", "News One", 0.9F },
        { "Orbit 1", "Orbit 1 TV", 0.9F },
        // Equal tokens and numbers, no language on either side.
        { "Orbit 1 HD", "Orbit One FHD", 0.9F },
        { "UK: Orbit 1", "UK| Orbit 1", 1.0F },
        { "UK: Orbit 1", "US: Orbit 1", std::nullopt },
        { "UK: Orbit 1", "EN: Orbit 1", 0.97F },
        { "Orbit Sports 1", "Orbit Sports 2", std::nullopt },
        { "Orbit Sports 1", "Orbit Sports 1 +1", std::nullopt },
        // A generic extra tells brands apart; "east" is a qualifier and generic as well.
        { "Orbit", "Orbit Kids", std::nullopt },
        { "Orbit", "Orbit East", std::nullopt },
        // One qualifier extra and two shared words.
        { "Orbit Cinema", "Orbit Cinema Feed", 0.9F * 0.9F },
        { "Orbit Zeta", "Orbit", std::nullopt },
        { "Orbit Zeta", "Orbit", 0.9F * 0.92F, "orbit.uk" },
        { "Orbitsport", "Orbit Sport", 0.9F },
        // Only a generic word and a number: the other words must agree.
        { "Sport 1", "Sport 1 UK", std::nullopt },
        { "Sport 1 UK", "UK Sport 1", 1.0F },
        // An extra on each side needs the same guide id and a shared word.
        { "Orbit Alpha", "Orbit Beta", std::nullopt },
        { "Orbit Alpha", "Orbit Beta", 0.9F * 0.9F, "orbit.uk" },
        // One extra that is a word of the source (o = 1) and two shared words: 0.88.
        { "UK: Orbit Cinema Zeta", "UK: Orbit Cinema", 0.88F },
        // A misspelling of six characters or more is the same word.
        { "Discovery", "Discovry", 0.9F },
        { "Orbit", "##### ORBIT #####", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " / " + c.candidate + " / " + c.tvg_id.value_or("-"));
        const auto score = score_channel_candidate(key_of(c.source, c.tvg_id), key_of(c.candidate, c.tvg_id));
        EXPECT_EQ(score, c.score);
    }
}

TEST(ChannelScore, FuzzyWordsAndQualityRanks)
{
    struct Fuzzy {
        std::string a;
        std::string b;
        bool equal;
    };
    const Fuzzy fuzzy[] = {
        { "discovery", "discovry", true }, { "discovry", "discovery", true },
        { "orbit", "orbi", false }, // fewer than six characters
        { "channel", "channel1", true },
        { "channel1", "channel", false }, // only the first word is tested for digits
        { "abcdef", "abcxef", false }, // one apart, but not by a deletion
        { "télévision", "télévisio", true }, // characters, not bytes
    };
    for (const auto& f : fuzzy) {
        SCOPED_TRACE(f.a + " / " + f.b);
        EXPECT_EQ(fuzzy_token_equal(f.a, f.b), f.equal);
    }

    const std::pair<std::optional<std::string>, int> ranks[] = {
        { "4K RAW 50fps", 9 },
        { "FHD HEVC", 6 },
        { "HD", 4 },
        { "HEVC", 2 },
        { "SD RAW", 1 },
        { std::nullopt, 2 },
        { "F", 2 },
    };
    for (const auto& [label, rank] : ranks) {
        SCOPED_TRACE(label.value_or("none"));
        EXPECT_EQ(quality_rank(label), rank);
    }
}

TEST(ChannelScore, EqualScoresPreferTheSourceQualityThenTheBetterOne)
{
    std::vector<ChannelHit> hits = {
        { 1, 1.0F, "SD" },
        { 2, 1.0F, "HD" },
        { 3, 1.0F, "FHD" },
        { 4, 1.0F, std::nullopt },
        { 5, 0.97F, "HD" },
        { 6, 1.0F, "HD" },
    };
    const std::optional<std::string> preferred = "HD";
    std::stable_sort(hits.begin(), hits.end(), [&](const ChannelHit& x, const ChannelHit& y) {
        return compare_backup_sources(x, y, preferred) < 0;
    });
    std::vector<std::int64_t> order;
    for (const auto& hit : hits)
        order.push_back(hit.channel_id);
    EXPECT_EQ(order, (std::vector<std::int64_t> { 2, 6, 3, 4, 1, 5 }));
}

TEST(BackupSourceJson, KeysInOrderAndTheShortestScore)
{
    BackupSource source;
    source.playlist_id = 2;
    source.playlist_name = "Two";
    source.id = 7;
    source.name = "Orbit";
    source.score = 0.9F * 0.9F;
    source.stream_url = "http://h/s";
    EXPECT_EQ(backup_source_json(source).dump(),
        R"({"playlistId":2,"playlistName":"Two","id":7,"name":"Orbit","group":null,"quality":null,"lang":null,)"
        R"("year":null,"score":0.80999994,"exact":false,"samePlaylist":false,"streamUrl":"http://h/s","image":null})");
    source.score = 0.97F;
    EXPECT_EQ(backup_source_json(source)["score"].dump(), "0.97");
    source.score = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(backup_source_json(source)["score"].is_null());
}

// Three playlists made from the real iptv-org list, which names three channels "24h": the
// list itself with "24h ᴴᴰ" and "24h FHD" added, a copy renamed "ES: …" in reverse order, and
// a copy renamed "ES| …" in name order with twelve more "ES| 24h ᴴᴰ". The playing channel is
// "ES: 24h ᴴᴰ" of the renamed copy.
class RealPlaylists : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_channel_index_cache_for_testing();
        m_lib.exec("INSERT INTO playlists (id, name, type, last_synced) VALUES (1, 'iptv-org', 'M3U', 1), "
                   "(2, 'renamed', 'M3U', 1), (3, 'shuffled', 'M3U', 1)");
        m_lib.database().writer->with_lock([](data::Connection& db) {
            test::import_m3u_channels(db, 1, test::testdata("m3u/iptv-org-index-2021-06.m3u"));
        });
        m_lib.exec("INSERT INTO channels (playlist_id, name, group_name, tvg_id, stream_url) VALUES "
                   "(1, '24h ᴴᴰ', NULL, NULL, 'http://x/hd'), (1, '24h FHD', NULL, NULL, 'http://x/fhd');"
                   "INSERT INTO channels (playlist_id, name, group_name, tvg_id, stream_url, logo_url) "
                   "SELECT 2, 'ES: ' || name, group_name, tvg_id, stream_url || '#2', logo_url FROM channels "
                   "WHERE playlist_id = 1 ORDER BY id DESC;"
                   "INSERT INTO channels (playlist_id, name, group_name, tvg_id, stream_url, logo_url) "
                   "SELECT 3, 'ES| ' || name, group_name, tvg_id, stream_url || '#3', logo_url FROM channels "
                   "WHERE playlist_id = 1 ORDER BY name, id");
        for (int copy = 0; copy < 12; ++copy)
            m_lib.exec(fmt::format("INSERT INTO channels (playlist_id, name, stream_url) VALUES "
                                   "(3, 'ES| 24h ᴴᴰ', 'http://x/copy{}')",
                copy));
        m_lib.recount_channel_summaries();
        m_source
            = m_lib.query_int("SELECT MIN(id) FROM channels WHERE playlist_id = 2 AND name = 'ES: 24h ᴴᴰ'");
    }

    nlohmann::json sources(const std::vector<std::int64_t>& exclude)
    {
        return m_lib.ok("backup_sources", { { "kind", "live" }, { "id", m_source }, { "exclude", exclude } });
    }

    // The playlist of each source, in answer order, with runs collapsed.
    static std::vector<std::int64_t> groups(const nlohmann::json& answer)
    {
        std::vector<std::int64_t> out;
        for (const auto& source : answer) {
            const auto id = source["playlistId"].get<std::int64_t>();
            if (out.empty() || out.back() != id)
                out.push_back(id);
        }
        return out;
    }

    static nlohmann::json of_playlist(const nlohmann::json& answer, std::int64_t playlist_id)
    {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& source : answer) {
            if (source["playlistId"] == playlist_id)
                out.push_back(source);
        }
        return out;
    }

    test::CommandLibrary m_lib;
    std::int64_t m_source = 0;
};

TEST_F(RealPlaylists, GroupsByPlaylistAndCutsEachGroup)
{
    const auto answer = sources({});
    ASSERT_EQ(groups(answer), (std::vector<std::int64_t> { 1, 2, 3 })) << answer.dump(1);

    // No language on the original's names: five hits of 0.9, none exact, so the best three:
    // the playing channel's own quality (HD) first, then FHD before none.
    const auto original = of_playlist(answer, 1);
    ASSERT_EQ(original.size(), 3u) << original.dump(1);
    std::vector<std::string> qualities;
    for (const auto& source : original) {
        EXPECT_FLOAT_EQ(source["score"].get<float>(), 0.9F);
        EXPECT_FALSE(source["exact"].get<bool>());
        EXPECT_FALSE(source["samePlaylist"].get<bool>());
        EXPECT_EQ(source["playlistName"], "iptv-org");
        qualities.push_back(source["quality"].is_null() ? "-" : source["quality"].get<std::string>());
    }
    EXPECT_EQ(qualities, (std::vector<std::string> { "HD", "FHD", "-" }));

    // The own playlist in its place by id: the other copies, never the playing channel.
    const auto own = of_playlist(answer, 2);
    std::vector<std::string> names;
    for (const auto& source : own)
        names.push_back(source["name"]);
    EXPECT_EQ(names, (std::vector<std::string> { "ES: 24h FHD", "ES: 24h", "ES: 24h", "ES: 24h" }));
    for (const auto& source : own) {
        EXPECT_TRUE(source["samePlaylist"].get<bool>());
        EXPECT_TRUE(source["exact"].get<bool>());
    }

    // Seventeen exact copies: the first eight of the playing channel's quality, in index order.
    const auto shuffled = of_playlist(answer, 3);
    ASSERT_EQ(shuffled.size(), 8u) << shuffled.dump(1);
    for (std::size_t i = 0; i < shuffled.size(); ++i) {
        EXPECT_EQ(shuffled[i]["score"], 1.0);
        EXPECT_EQ(shuffled[i]["quality"], "HD");
        if (i > 0) {
            EXPECT_LT(shuffled[i - 1]["id"].get<std::int64_t>(), shuffled[i]["id"].get<std::int64_t>());
        }
    }
}

TEST_F(RealPlaylists, TheOwnPlaylistGoesLastWhenExcludedOrNotUsable)
{
    EXPECT_EQ(groups(sources({ 2 })), (std::vector<std::int64_t> { 1, 3, 2 }));
    EXPECT_EQ(groups(sources({ 1, 3 })), (std::vector<std::int64_t> { 2 }));

    m_lib.exec("INSERT INTO playlist_prefs (playlist_id, key, value, updated_at) VALUES "
               "(2, 'xtream_user_info', '{\"status\":\"Expired\"}', 0)");
    const auto answer = sources({ 404 });
    EXPECT_EQ(groups(answer), (std::vector<std::int64_t> { 1, 3, 2 }));
    EXPECT_EQ(of_playlist(answer, 2).size(), 4u);
}

TEST_F(RealPlaylists, UnmatchableOrMissingChannels)
{
    const auto separator = m_lib.query_int("SELECT MIN(id) FROM channels WHERE playlist_id = 1");
    m_lib.exec(fmt::format("UPDATE channels SET name = '##### NEWS #####' WHERE id = {}", separator));
    EXPECT_EQ(m_lib.ok("backup_sources",
                  { { "kind", "live" }, { "id", separator }, { "exclude", nlohmann::json::array() } }),
        nlohmann::json::array());
    EXPECT_EQ(m_lib.fails("backup_sources",
                  { { "kind", "live" }, { "id", 999999 }, { "exclude", nlohmann::json::array() } }),
        "Query returned no rows");
}

} // namespace
} // namespace vexa::backup
