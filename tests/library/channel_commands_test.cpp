/*
 * Compares the channel commands with an oracle in plain C++ over a real playlist. The suite setup
 * imports the playlist once, keeps the stored rows in memory, then sets favourites and hidden
 * channels through the commands; rows() replays the same changes on a copy. Each test filters,
 * sorts or counts that copy and expects the command to answer the same. The tests only read, so
 * they can share one library, but a change to the data in the setup needs its twin in rows().
 */
#include "commands/call.h"
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "data/db_test_support.h"
#include "data/library_database.h"
#include "data/statement.h"
#include "fakes/m3u_library.h"
#include "fakes/vexa_dev_run.h"
#include "test_support.h"

namespace vexa::library {
namespace {

using namespace vexa::commands;
using namespace vexa::data;

using nlohmann::json;

// One channel as the oracle sees it: what the import stored, and what the tests changed.
struct Row {
    // The first five members are filled by position from the SELECT in SetUpTestSuite, so their
    // order has to follow its column list. The rest start at their defaults and are set in rows().
    std::int64_t id = 0;
    std::string name;
    std::string url;
    std::optional<std::string> group;
    std::int64_t sort_order = 0;
    bool hidden = false;
    bool favorite = false;
    std::optional<std::int64_t> chno;
    // Unset means the channel was not opened: the recent sort puts such rows last and recentOnly
    // drops them.
    std::optional<std::int64_t> last_watched;
    std::int64_t watch_count = 0;
};

// Changes only the bytes A to Z, so the UTF-8 bytes of other letters pass through untouched. Both
// the name order and the name search of the oracle rest on this folding.
std::string ascii_lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Folds both sides, so the needle may come in any case. find() knows no wildcards, which makes the
// percent sign and the underscore in the search cases ordinary characters.
bool name_contains(const Row& row, const std::string& needle)
{
    return ascii_lower(row.name).find(ascii_lower(needle)) != std::string::npos;
}

// A row without a group and a row with an empty one count as the same, so asking for "" selects
// the ungrouped channels.
bool in_group(const Row& row, const std::string& group)
{
    return row.group.value_or("") == group;
}

// The real playlist loaded once into a library in a temporary XDG home; every call goes
// through `vexa-dev invoke` as a developer would make it.
class ChannelCommands : public ::testing::Test {
protected:
    // Runs once for the whole suite. The order matters: temporary home, database, playlist row,
    // import, direct updates, snapshot, and only then the commands that change favourites and
    // hidden channels.
    static void SetUpTestSuite()
    {
        // The temporary home has to exist before the database is opened, because data_dir() below
        // comes from it.
        s_xdg = new test::ScopedXdg();
        s_scratch = new test::TempDir();
        s_stored = new std::vector<Row>();
        auto db = data::open_library_database(s_xdg->data_dir()).value();
        db.writer->with_lock([](data::Connection& writer) {
            test::exec(writer, "INSERT INTO playlists (id, name, type) VALUES (1, 'iptv-org', 'M3U')");
            test::import_m3u_channels(writer, 1, test::testdata("m3u/iptv-org-index-2021-06.m3u"));
            // Channel numbers, openings and counts that the real file does not carry.
            test::exec(writer,
                "UPDATE channels SET tvg_chno = 10 WHERE id = 50; UPDATE channels SET tvg_chno = 2 WHERE id "
                "IN "
                "(60, 70); UPDATE channels SET last_watched = 3000, watch_count = 2 WHERE id = 5;"
                "UPDATE channels SET last_watched = 1000, watch_count = 5 WHERE id = 9;"
                "UPDATE channels SET last_watched = 2000 WHERE id = 7");
            // Reading in id order puts id 1 at index 0, which the lookup by id - 1 in rows()
            // depends on. The numbers and openings updated above are not selected here; rows()
            // repeats them by hand.
            auto stmt = data::Statement::prepare(
                writer, "SELECT id, name, stream_url, group_name, sort_order FROM channels ORDER BY id")
                            .value();
            while (stmt.step().value() == data::Step::Row)
                s_stored->push_back(
                    { stmt.int64(0), stmt.text(1), stmt.text(2), stmt.optional_text(3), stmt.int64(4) });
        });
        // Lets go of the setup's own database handle before the commands start working on the same
        // library.
        db = {};
        // Favourites and hidden channels go in through the commands the page uses.
        for (std::int64_t id : { 3, 400, 401 })
            EXPECT_EQ(invoke("channel_set_favorite", { { "id", id }, { "favorite", true } }), nullptr);
        // 401 is marked and then unmarked, so only 3 and 400 stay favourites and the way back is
        // exercised too.
        EXPECT_EQ(invoke("channel_set_favorite", { { "id", 401 }, { "favorite", false } }), nullptr);
        // Channels are hidden by address, not by id: another channel with the same address as the
        // first or second is expected to be hidden with them.
        const json hidden = { (*s_stored)[0].url, (*s_stored)[1].url };
        EXPECT_EQ(
            invoke("prefs_set", { { "playlistId", 1 }, { "key", "hidden_channels" }, { "value", hidden } }),
            nullptr);
    }
    // Frees in the reverse order of creation, so the temporary home goes last.
    static void TearDownTestSuite()
    {
        delete s_stored;
        delete s_scratch;
        delete s_xdg;
    }

    // Static so that SetUpTestSuite can use it as well. It is for calls that must succeed; the one
    // failing call below goes through run_vexa_dev, where the exit code and the error text can be
    // read.
    static json invoke(const std::string& name, const json& args)
    {
        return test::invoke_ok(*s_scratch, name, args);
    }

    // Builds the expected state of the library: a copy of the stored rows with every change of the
    // setup applied again. The copy leaves s_stored as imported for the next test.
    std::vector<Row> rows() const
    {
        std::vector<Row> rows = *s_stored;
        // Ids start at 1 without gaps, so id 50 is element 49.
        auto at = [&](std::int64_t id) -> Row& { return rows[static_cast<std::size_t>(id - 1)]; };
        at(50).chno = 10;
        at(60).chno = 2;
        at(70).chno = 2;
        at(5).last_watched = 3000;
        at(5).watch_count = 2;
        at(9).last_watched = 1000;
        at(9).watch_count = 5;
        at(7).last_watched = 2000;
        for (auto& row : rows) {
            row.favorite = row.id == 3 || row.id == 400;
            // Compares addresses for the same reason the setup sends them: duplicates of the first
            // two channels are hidden too.
            row.hidden = row.url == at(1).url || row.url == at(2).url;
        }
        return rows;
    }

    // Held by pointer so that they are made in SetUpTestSuite and destroyed in TearDownTestSuite,
    // not at program start and exit.
    static test::ScopedXdg* s_xdg;
    static test::TempDir* s_scratch;
    static std::vector<Row>* s_stored; // ids count from 1 in file order
};

test::ScopedXdg* ChannelCommands::s_xdg = nullptr;
test::TempDir* ChannelCommands::s_scratch = nullptr;
std::vector<Row>* ChannelCommands::s_stored = nullptr;

// For each case the oracle filters all rows, sorts them and cuts out the page; the ids must equal
// the command's in the same order. The count command gets the same query and must give the size
// before the page was cut.
TEST_F(ChannelCommands, QueriesPageSortAndFilterTheRealPlaylist)
{
    using Filter = std::function<bool(const Row&)>;
    using Less = std::function<bool(const Row&, const Row&)>;
    const Filter visible = [](const Row& r) { return !r.hidden; };
    // Playlist order, with the id deciding between equal sort orders so that the result is
    // unambiguous.
    const Less by_order = [](const Row& a, const Row& b) {
        return a.sort_order != b.sort_order ? a.sort_order < b.sort_order : a.id < b.id;
    };
    const Less by_name = [](const Row& a, const Row& b) {
        auto la = ascii_lower(a.name), lb = ascii_lower(b.name);
        return la != lb ? la < lb : a.id < b.id;
    };
    // Numbered channels come first, lowest number first, then the rest in playlist order. With the
    // setup's numbers, 60 and 70 share 2 and fall back to their sort order, and 50 follows with
    // 10.
    const Less by_number = [](const Row& a, const Row& b) {
        if (a.chno.has_value() != b.chno.has_value())
            return a.chno.has_value();
        // Both are set or both are unset here, so if they differ both hold a value and can be
        // dereferenced.
        if (a.chno != b.chno)
            return *a.chno < *b.chno;
        return a.sort_order != b.sort_order ? a.sort_order < b.sort_order : a.id < b.id;
    };
    // Latest opening first, unopened channels last: 5 (3000), then 7 (2000), then 9 (1000).
    const Less by_recent = [](const Row& a, const Row& b) {
        if (a.last_watched.has_value() != b.last_watched.has_value())
            return a.last_watched.has_value();
        return a.last_watched != b.last_watched ? *a.last_watched > *b.last_watched
                                                : a.sort_order < b.sort_order;
    };
    // Highest count first: 9 with 5 openings, then 5 with 2, then the channels at 0 in playlist
    // order. Channel 7 is among those, since it has an opening time but no count.
    const Less by_count = [](const Row& a, const Row& b) {
        return a.watch_count != b.watch_count ? a.watch_count > b.watch_count : a.sort_order < b.sort_order;
    };

    struct Case {
        std::string label;
        json query; // merged over {"playlistId": 1}
        Filter filter;
        Less order;
        // The page the command is expected to use, which need not be the one sent: limit 0 and
        // limit -5 both mean 200, and offset -1 means 0. Cases that leave these out expect the
        // defaults.
        std::int64_t offset = 0;
        std::size_t limit = 200;
    };
    const std::vector<Case> cases = {
        { "defaults", json::object(), visible, by_order },
        { "limit 0", { { "limit", 0 } }, visible, by_order },
        { "limit -5, offset -1", { { "limit", -5 }, { "offset", -1 } }, visible, by_order },
        { "page", { { "offset", 10 }, { "limit", 5 } }, visible, by_order, 10, 5 },
        { "beyond the end", { { "offset", 20000 } }, visible, by_order, 20000 },
        { "name", { { "sort", "name" } }, visible, by_name },
        { "name as unit map", { { "sort", { { "name", nullptr } } } }, visible, by_name },
        { "number", { { "sort", "number" } }, visible, by_number },
        { "recent", { { "sort", "recent" } }, visible, by_recent },
        { "most-watched", { { "sort", "most-watched" } }, visible, by_count },
        { "group", { { "group", "News" } }, [](const Row& r) { return !r.hidden && in_group(r, "News"); },
            by_order },
        { "no group", { { "group", "" } }, [](const Row& r) { return !r.hidden && in_group(r, ""); },
            by_order },
        { "favourites", { { "favoritesOnly", true } }, [](const Row& r) { return !r.hidden && r.favorite; },
            by_order },
        { "recent only", { { "recentOnly", true }, { "sort", "recent" } },
            [](const Row& r) { return !r.hidden && r.last_watched.has_value(); }, by_recent },
        { "search percent", { { "search", "100%" } },
            [](const Row& r) { return !r.hidden && name_contains(r, "100%"); }, by_order },
        { "search underscore", { { "search", "T_EX" } },
            [](const Row& r) { return !r.hidden && name_contains(r, "T_EX"); }, by_order },
        { "search trimmed, any case", { { "search", "  NEWS\u00a0" } },
            [](const Row& r) { return !r.hidden && name_contains(r, "news"); }, by_order },
        { "blank search", { { "search", " \t " } }, visible, by_order },
        { "hidden groups", { { "hiddenGroups", { "News", "Music" } }, { "limit", 100000 } },
            [](const Row& r) { return !r.hidden && !in_group(r, "News") && !in_group(r, "Music"); }, by_order,
            0, 100000 },
        { "include hidden", { { "includeHidden", true }, { "limit", 3 } }, [](const Row&) { return true; },
            by_order, 0, 3 },
    };

    const auto all = rows();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Row> expected;
        std::copy_if(all.begin(), all.end(), std::back_inserter(expected), c.filter);
        // Stable, because by_recent and by_count stop at the sort order: rows equal up to there
        // keep the id order they had in the input.
        std::stable_sort(expected.begin(), expected.end(), c.order);
        std::vector<std::int64_t> want;
        // An offset past the last row, as in the case with 20000, skips the loop and leaves an
        // empty page.
        for (std::size_t i = static_cast<std::size_t>(c.offset); i < expected.size() && want.size() < c.limit;
             ++i)
            want.push_back(expected[i].id);

        json query = c.query;
        query["playlistId"] = 1;
        auto answer = invoke("channels_query", { { "query", query } });
        std::vector<std::int64_t> got;
        for (const auto& channel : answer)
            got.push_back(channel["id"].get<std::int64_t>());
        EXPECT_EQ(got, want);
        // Offset and limit are sent here too but must not matter: the "page" case returns at most
        // 5 ids while its count covers all visible channels.
        EXPECT_EQ(invoke("channels_count_q", { { "query", query } }), expected.size());
    }
}

// Rebuilds the group list from the oracle rows, then checks the plain counts, single channels and
// the error for a query without a playlist.
TEST_F(ChannelCommands, GroupsCountsAndOneChannel)
{
    // name -> (first sort order, count); the real file has no group stored as the empty text.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> groups;
    for (const auto& row : rows()) {
        // Hidden channels add nothing to a group, so a group whose channels are all hidden must be
        // missing from the answer.
        if (row.hidden)
            continue;
        // try_emplace keeps the sort order of the first visible row of a group; later rows only
        // raise the count.
        auto [it, added] = groups.try_emplace(row.group.value_or(""), row.sort_order, 0);
        ++it->second.second;
    }
    std::vector<std::pair<std::int64_t, std::string>> order;
    for (const auto& [name, first_count] : groups)
        order.emplace_back(first_count.first, name);
    // The map is ordered by name, but the command answers groups in order of their first channel,
    // so the pairs are sorted by that position, then by name.
    std::sort(order.begin(), order.end());
    json want = json::array();
    for (const auto& [first, name] : order)
        want.push_back({ { "name", name }, { "count", groups[name].second } });
    EXPECT_EQ(invoke("channel_groups", { { "playlistId", 1 } }), want);

    // channels_count never looks at the hidden flag.
    const auto all = rows();
    EXPECT_EQ(invoke("channels_count", { { "playlistId", 1 } }), all.size());
    EXPECT_EQ(invoke("channels_count", { { "playlistId", 1 }, { "group", "News" } }),
        std::count_if(all.begin(), all.end(), [](const Row& r) { return in_group(r, "News"); }));

    auto channel = invoke("channel_get", { { "id", 1 } });
    EXPECT_EQ(channel["name"], all[0].name);
    EXPECT_EQ(channel["tvgId"], "Flix.in");
    EXPECT_EQ(channel["isFavorite"], false);
    EXPECT_EQ(invoke("channel_get", { { "id", 400 } })["isFavorite"], true);
    // An unknown id is answered with null, not with an error.
    EXPECT_EQ(invoke("channel_get", { { "id", 999999 } }), nullptr);

    // The query lacks playlistId, which is required; the tool must exit with 1 and name both the
    // argument and the missing field on stderr.
    auto run
        = test::run_vexa_dev(*s_scratch, { "invoke", "channels_query", R"({"query": {"sort": "name"}})" });
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "invalid args `query` for command `channels_query`: missing field `playlistId`\n");
}

} // namespace
} // namespace vexa::library
