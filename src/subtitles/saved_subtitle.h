// The subtitle remembered for each movie and episode: the file fetched from the service, its
// language, the label the page shows and the user's timing offset, one settings row per
// content key ("opensubtitles.saved." and the key, verbatim). Never synced. Blocking (one
// statement, a file test); call from the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "data/app_state.h"
#include "util/expected.h"

namespace vexa::subtitles {

inline constexpr std::string_view SAVED_SETTING_PREFIX = "opensubtitles.saved.";
inline constexpr double MAX_OFFSET_SECONDS = 30.0;

struct Saved {
    std::string path;
    std::string language;
    std::string label;
    double offset = 0.0; // seconds

    bool operator==(const Saved&) const = default;
};

// {"path","language","label","offset"} without spaces; the offset always with a fraction.
std::string serialize_saved(const Saved& saved);
nlohmann::ordered_json saved_json(const Saved& saved);
// An object (offset optional, no key twice) or an array of three or four values; else none.
std::optional<Saved> read_saved(std::string_view text);

// Any JSON number as a double; another value is a type error.
Result<double, std::string> json_read_f64(const nlohmann::json& value);

// The record of a content key, only when its file exists; never fails.
std::optional<Saved> load_saved_subtitle(const data::AppState& st, std::string_view content);
// Writes the record; a failure is dropped.
void store_saved_subtitle(const data::AppState& st, std::string_view content, const Saved& saved);

// The commands' work: the record, its file repaired on the way when it needs it; the offset
// limited to ±30 s for an existing record; the row deleted (the file stays).
std::optional<Saved> opensubs_saved_blocking(const data::AppState& st, std::string_view content);
void set_saved_offset_blocking(const data::AppState& st, std::string_view content, double offset);
void forget_saved_subtitle(const data::AppState& st, std::string_view content);

} // namespace vexa::subtitles
