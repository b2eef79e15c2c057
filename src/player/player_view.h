// Placing, showing and reading a player: the page's rectangle in exact or covering mode,
// visibility, libmpv properties (reads of any, writes of an allowed few), and the window
// events that keep covering players in step. Any thread; the window hook runs on the
// view thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "player/mpv_handle.h"
#include "player/player_create.h"
#include "player/player_error.h"
#include "util/expected.h"

namespace vexa::player {

class PlayerRegistry;

struct BoundsRequest {
    Bounds bounds;
    bool exact = false;
    std::optional<double> radius; // page points, exact mode only
};

// The margins that place the page's rectangle inside a view covering the whole content.
struct MarginRatios {
    double left = 0, top = 0, right = 0, bottom = 0;
};
MarginRatios covering_margins(PixelRect rect, std::int32_t content_width, std::int32_t content_height);

// Exact: the view gets the rectangle, is restacked, margins zeroed and the radius set.
// Covering: the view covers the content area and libmpv's margins place the picture.
Result<void, PlayerError> player_set_bounds(
    PlayerRegistry& registry, std::uint32_t id, std::string_view window_label, const BoundsRequest& request);

Result<void, PlayerError> player_set_visible(PlayerRegistry& registry, std::uint32_t id, bool visible);

// Any property; the texts that come from the stream are redacted (redact_property_value).
Result<nlohmann::json, PlayerError> player_get_property(
    PlayerRegistry& registry, std::uint32_t id, std::string_view name);

// True for the settable names: a fixed list, and "sub-…" except "sub-file…" and the names whose
// value is a path (a file or folder libmpv would open).
bool property_allowed(std::string_view name);

// True unless the value is a filter graph other than the one the page sends: "af" takes only
// the night filter, the empty text and null. Any value of the other names.
bool property_value_allowed(std::string_view name, const nlohmann::json& value);

// Refuses a name outside the list first ("player property not allowed: {}"), then a value
// refused by property_value_allowed ("player property value not allowed: {}"), both even for
// an unknown id.
Result<void, PlayerError> player_set_property(
    PlayerRegistry& registry, std::uint32_t id, std::string_view name, const nlohmann::json& value);

// null → empty text, boolean → flag, integer → int64 (above its range: double), other
// numbers → double, text → text, arrays and objects → their compact JSON text.
Result<void, PlayerError> set_property_value(
    const MpvHandle& mpv, std::string_view name, const nlohmann::json& value);

// Window events of the desktop shell, on the view thread. Only the window "main" counts.
void on_window_resized(
    PlayerRegistry& registry, std::string_view window_label, std::int32_t width, std::int32_t height);
void on_window_destroyed(PlayerRegistry& registry, std::string_view window_label);

} // namespace vexa::player
