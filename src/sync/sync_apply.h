// Applying other devices' changes: a pulled record names its playlist by the cross-device
// identity and its item by a portable reference; these functions find the local playlists and
// rows they stand for and write favourites, watch progress, hidden lists, category orders and a
// few settings. Nothing found locally is no error. Engine thread, with the outbox suppressed.
// A pull writes each page of records in one transaction (SyncApplyPage): a commit per record
// cost far more than the records' own writes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace vexa::data {
class StatementCache;
class Writer;
} // namespace vexa::data

namespace vexa::sync {

class SyncHandle;
struct SyncRecord;

// Whether a record puts back this device's own earlier state over other devices' records.
enum class Restore { No, Yes };

// Built once per pull and handed with every record of every page to the applier.
struct SyncApplyContext {
    struct LocalPlaylist {
        std::int64_t id = 0;
        bool xtream = false;
    };
    // Identity → local playlists with it, in id order; empty when the listing failed.
    std::map<std::string, std::vector<LocalPlaylist>> playlists;
    bool listed = false; // the listing succeeded

    // (playlist id, table) → digest of the trimmed stream address → row ids (in id order; one
    // stream is often listed in several groups); M3U playlists only, filled on first use and kept
    // for the pull. A load of the playlist meanwhile keeps a row's id only with its address and
    // never gives a removed row's id again, so a stale entry names no wrong row; the rows it adds
    // are reached by the replay of the group's records that follows every load.
    std::unique_ptr<std::mutex> cache_mutex = std::make_unique<std::mutex>(); // boxed: the context moves
    std::map<std::pair<std::int64_t, std::string>, std::map<std::string, std::vector<std::int64_t>>>
        ref_cache;
};

// The playlist map of the library as it stands (one listing under the writer lock).
SyncApplyContext make_apply_context(data::Writer& writer);

// The writes of one page of records: holds the writer's lock and one transaction from begin()
// to commit(), with the statements the records repeat prepared once. Events the records cause
// are held back until the page is committed, so that no listener reads of a change before it
// is stored. Dropped without a commit, the page's writes are rolled back.
class SyncApplyPage {
public:
    // Takes the writer's lock and begins the transaction; fails with the database's text.
    [[nodiscard]] static Result<SyncApplyPage, std::string> begin(
        SyncHandle& handle, SyncApplyContext& context);

    SyncApplyPage(SyncApplyPage&&) noexcept;
    SyncApplyPage& operator=(SyncApplyPage&&) noexcept;
    ~SyncApplyPage();

    // Whether a change of the record's item newer than the record waits in this device's outbox;
    // a failed read counts as none.
    bool newer_local_change(const SyncRecord& record);

    // Applies one record; a failure carries the text the pull logs, and the writes the record
    // made before it stay (but for a hidden-channels record, stored whole or not at all). Records of other
    // kinds, with too few key segments or naming nothing local succeed without effect. Once the database has
    // given up the transaction by itself, every further record fails and so does commit(). A record that
    // restores this device's own state (Restore::Yes) sets watch progress whatever the time of the local
    // entry.
    [[nodiscard]] Result<void, std::string> apply(const SyncRecord& record, Restore restore = Restore::No);
    // Whether the database has given up the transaction: the rest of the page need not be tried.
    bool lost() const;

    // Commits, releases the lock and then emits the held-back events. On failure nothing of the
    // page is stored and nothing is emitted. The lock is released either way; the page takes no
    // further records.
    [[nodiscard]] Result<void, std::string> commit();

private:
    struct State;
    explicit SyncApplyPage(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

// One record applied alone, in a page of its own.
[[nodiscard]] Result<void, std::string> apply_sync_records(
    SyncHandle& handle, SyncApplyContext& context, const SyncRecord& record);

// The lookups below run on the statements' connection, whose writer lock the caller holds.
// `table` is "channels" or "vod". The first of the identity's playlists with a hit wins.
std::optional<std::int64_t> find_item_by_ref(data::StatementCache& statements, SyncApplyContext& context,
    std::string_view table, const std::string& identity, const std::string& ref);
// Every channel of that playlist that the reference names: rows that carry one stream address
// play the same stream, so a record naming the address concerns all of them.
std::vector<std::int64_t> find_channels_by_ref(data::StatementCache& statements, SyncApplyContext& context,
    const std::string& identity, const std::string& ref);
// By the series id as sent; an M3U series id ("{playlist id}_{hash}", made from the sending
// device's id of the playlist) that matches nothing is looked up by its hash under this
// device's ids of the identity's M3U playlists.
std::optional<std::int64_t> find_series_id(data::StatementCache& statements, SyncApplyContext& context,
    const std::string& identity, const std::string& series_id);

// For each playlist, the stream addresses the channel references ("sid:…", "url:…") stand for;
// an unknown reference passes unchanged. Each list sorted by bytes, without duplicates.
std::vector<std::vector<std::string>> channel_ref_index(data::StatementCache& statements,
    const std::vector<std::int64_t>& playlist_ids, const std::vector<std::string>& refs);

// The `app` settings object with a SETTINGS payload applied; nothing when the payload changes
// nothing. Values the page could not read are passed over (see the .cpp for the rules).
std::optional<nlohmann::json> apply_settings_payload(nlohmann::json app, const nlohmann::json& payload);

} // namespace vexa::sync
