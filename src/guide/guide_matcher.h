// Which playlist channels receive the programmes of a guide channel: by equal id, by display
// name against named channels with a tvg id (aliases), and by display name against channels
// without one, which are then given the guide channel's id in the library (backfilled). Names
// are compared in a form that ignores case, accents, punctuation and spacing. A matcher lives
// for one guide document on the import thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "data/app_state.h"
#include "guide/epg_source_store.h"
#include "util/expected.h"

namespace vexa::guide {

using GuideChannelKey = EpgChannelKey;

// NFKD, then only letters and digits of the Basic Multilingual Plane, lower-cased: "BBC One
// HD" and "bbc-one hd" both give "bbconehd". May be empty.
std::string normalize_channel_name(std::string_view name);

// The playlist's channels as the matcher needs them, in the order the database gives them,
// read on a read connection. The error is the library's error text.
[[nodiscard]] Result<std::vector<GuideChannelKey>, std::string> load_channel_keys(
    const data::AppState& st, std::int64_t playlist_id);

// Gives the channel the tvg id unless it got one meanwhile. Failures are ignored.
void backfill_tvg_id(data::Writer& writer, std::int64_t channel_id, const std::string& tvg_id);

// Writes a backfill: (channel row id, new tvg id).
using BackfillFn = std::function<void(std::int64_t channel_id, const std::string& tvg_id)>;

class GuideMatcher {
public:
    GuideMatcher(std::span<const GuideChannelKey> keys, BackfillFn backfill);

    // At the end of a guide channel: records its aliases and backfills matching channels
    // without a tvg id. The first usable definition of a guide channel wins. Answers the
    // number of channels backfilled.
    std::size_t channel(const std::string& id, std::span<const std::string> display_names);

    // At the start of a programme: the tvg ids it is stored under, in order (maybe none).
    // One tvg id takes programmes from one guide channel at a time; an exact id takes over.
    const std::vector<std::string>& programme(const std::string& channel);

private:
    BackfillFn m_backfill;
    std::unordered_set<std::string> m_tvg_ids;
    std::unordered_map<std::string, std::vector<std::string>> m_names_with_tvg;
    std::unordered_map<std::string, std::vector<std::pair<std::int64_t, std::string>>> m_names_without_tvg;
    std::unordered_map<std::string, std::vector<std::string>> m_aliases;
    std::unordered_map<std::string, std::string> m_claims;
    std::unordered_set<std::string> m_backfilled_ids;
    std::unordered_set<std::int64_t> m_backfilled_channels;
    std::vector<std::string> m_targets;
};

} // namespace vexa::guide
