// The load of an Xtream playlist, on the load thread: login and account check, the account
// records, then the catalogue kind by kind (live, movies, series), each kind's categories and
// list fetched and read here and written by a writer thread beside it, batch by batch over a
// bounded channel, so that a list is written while the rest of it is read and the next kind
// downloads while the last one is written. Then the vanished rows are
// deleted, the load is stamped, the category orders saved, the guide source set up and the
// final state published. One attempt; the load run does not retry it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data/app_state.h"
#include "data/playlist.h"
#include "playlist/import_writer.h"
#include "playlist/sync_progress.h"
#include "playlist/sync_run.h"
#include "xtream/xtream_client.h"
#include "util/channel.h"

namespace vexa::commands {
class EventSink;
}

namespace vexa::data {
class Connection;
class Writer;
} // namespace vexa::data

namespace vexa::playlist {

using namespace xtream; // the Xtream client serves the playlist loads

// One entry of a kind's category list as the provider sent it.
struct Category {
    std::string category_id;
    std::string category_name;

    bool operator==(const Category&) const = default;
};

// The category list of a reply: entries without an id or a name are left out; anything but
// an array gives an empty list.
std::vector<Category> read_categories(const nlohmann::json& reply);

// The names in list order, each once (the first occurrence kept).
std::vector<std::string> server_order_map(const std::vector<Category>& categories);

// The kinds in load order; their names are the progress phase ids.
enum class XtreamKind { Live, Vod, Series };
std::string_view xtream_kind_name(XtreamKind kind);

// A part of a kind's list on its way to the writer: the next rows of the list, in list order.
// The last part of a kind also carries the number of rows the list gave and its categories.
struct XtreamKindPart {
    XtreamKind kind = XtreamKind::Live;
    std::variant<std::vector<ChannelRow>, std::vector<VodRow>, std::vector<SeriesRow>> rows;
    bool last = false;
    std::size_t rows_received = 0;
    std::vector<Category> categories; // handed back untouched
};

// What the writer made of one list: the categories and the kind's index (whose unmatched set
// holds the stored rows the list did not contain), or the failure text.
struct XtreamKindWritten {
    std::vector<Category> categories;
    ExistingRows index;
};
struct XtreamKindOutcome {
    XtreamKind kind = XtreamKind::Live;
    std::size_t rows_received = 0;
    Result<XtreamKindWritten, std::string> result;
};

using XtreamListChannel = util::Channel<XtreamKindPart>;

inline constexpr std::string_view EMPTY_LIST_TEXT
    = "The provider sent an empty list. What was loaded before is kept; try again later.";
// Rows per part, each written in one transaction; the writer reads the cancel flag before each.
inline constexpr std::size_t XTREAM_WRITE_CHUNK_ROWS = 1000;
// Parts that may wait for the writer: reading runs at most this far ahead of the database.
inline constexpr std::size_t XTREAM_QUEUE_PARTS = 8;

// The writer thread's body: writes the parts of each list received until the channel is
// closed and drained, and answers one outcome per list whose last part came, in order. A
// kind whose last part never came (the load stopped reading it) has no outcome.
std::vector<XtreamKindOutcome> xtream_db_writer(XtreamListChannel& lists, data::Writer& writer,
    SyncProgress& progress, const std::atomic<bool>& cancel, std::int64_t playlist_id);

// Drops a stored Live TV category order that only lists the categories by id text; the
// caller holds the writer lock.
void drop_id_sorted_live_order(data::Connection& db, std::int64_t playlist_id,
    const std::map<std::string, std::string>& live_categories);

// `panel_categories` (may be null) pulls the panel's category layout beside the load and
// pushes the provider's categories after it, for playlists of the web panel.
[[nodiscard]] LoadOutcome sync_xtream(data::PlaylistLoadControl& control, commands::EventSink* events,
    account::PanelCategories* panel_categories, const data::Playlist& playlist, SyncProgress& progress);

// Makes one thread of the next Xtream loads throw once the writer runs, to show that a load
// still ends.
enum class XtreamFaultForTesting { None, WriterThrows, LoadThrows };
void set_xtream_fault_for_testing(XtreamFaultForTesting fault);

} // namespace vexa::playlist
