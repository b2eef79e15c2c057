// Per-playlist preferences: table "playlist_prefs", one JSON text per (playlist, key); rows go
// with their playlist. Like the settings store it keeps any text and takes no lock: pass a
// read connection or the writer under its lock; playlist_pref_set must be given the writer.
#pragma once

#include "data/app_error.h"
#include "data/connection.h"
#include "util/expected.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::data {

// The stored JSON text, or none when the playlist has no row for the key.
[[nodiscard]] Result<std::optional<std::string>, AppError> playlist_pref_get(
    Connection& db, std::int64_t playlist_id, std::string_view key);

// Inserts or replaces the value; updated_at becomes now in Unix milliseconds. A playlist id
// with no playlist row fails with SQLite's foreign-key error.
[[nodiscard]] Result<void, AppError> playlist_pref_set(
    Connection& writer, std::int64_t playlist_id, std::string_view key, std::string_view value_json);

// Removes the playlist's row for the key, if any.
[[nodiscard]] Result<void, AppError> playlist_pref_delete(
    Connection& writer, std::int64_t playlist_id, std::string_view key);

// True only when "epg_fill_gaps" is stored as exactly true (white space around it allowed).
// Every failure counts as false.
bool epg_fill_gaps_enabled(Connection& db, std::int64_t playlist_id);

} // namespace vexa::data
