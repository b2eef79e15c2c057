// The demo catalogue, which lets the application be tried without a provider: the playlist
// "Demo Playlist" (address vexa://demo) with 8 live channels, 8 movies and 3 series, all
// playing one demo stream, and a generated guide that repeats one day. Setup and demo_seed
// make sure it exists and is current; a load of the demo playlist only renews its guide.
// Any thread; each write takes the shared writer's lock for its own statement or
// transaction only.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "data/app_error.h"
#include "guide/programme_store.h"
#include "util/expected.h"

namespace date {
class time_zone;
}

namespace vexa::data {
class Connection;
class Writer;
} // namespace vexa::data

namespace vexa::demo {

inline constexpr std::string_view DEMO_PLAYLIST_URL = "vexa://demo";
// Kept in the demo playlist's epg_url: a newer catalogue changes it and replaces the rows once.
inline constexpr std::string_view DEMO_CATALOG_MARKER = "vexa://demo/catalog-v3";
inline constexpr std::int64_t DEMO_CHANNEL_COUNT = 8;
// Programmes per guide transaction.
inline constexpr std::size_t DEMO_GUIDE_BATCH = 500;

// The demo HLS stream every demo address is formed from (a build setting).
std::string_view demo_stream_url();

// Finds or creates the demo playlist, writes its catalogue when missing or older, and
// renews its guide. Answers the playlist's id; the first failing step's error otherwise
// (steps committed before it stay).
[[nodiscard]] Result<std::int64_t, data::AppError> ensure_demo_playlist(data::Writer& writer);

// Every channel, movie and series row of the playlist, in one transaction.
[[nodiscard]] Result<void, data::AppError> insert_demo_catalog(
    data::Writer& writer, std::int64_t playlist_id);

// Marks the playlist as holding the current catalogue. The caller holds the writer's lock.
[[nodiscard]] Result<void, data::AppError> set_demo_catalog_marker(
    data::Connection& writer, std::int64_t playlist_id);

// Deletes and regenerates the demo guide around today in the local time zone.
[[nodiscard]] Result<void, data::AppError> seed_demo_guide(data::Writer& writer);
[[nodiscard]] Result<void, data::AppError> seed_demo_guide_at(
    data::Writer& writer, std::chrono::system_clock::time_point now, const date::time_zone& zone);

// The guide's programmes in generation order: three days either side of today's local
// midnight (or of now, when the zone skips or repeats midnight today).
std::vector<guide::ProgrammeRow> demo_guide_programmes(
    std::chrono::system_clock::time_point now, const date::time_zone& zone);

} // namespace vexa::demo
