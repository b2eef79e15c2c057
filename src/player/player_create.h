// Making a player: the page's rectangle turned into window pixels, a video view placed under
// the page, a libmpv instance with the fixed start options, its render context and property
// observers, and the player's two threads. Runs on a worker of the async pool; the host does
// its view work on the view thread itself.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "player/player_error.h"
#include "player/video_host.h"
#include "util/expected.h"

namespace vexa::commands {
class EventSink;
}

namespace vexa::player {

class PlayerRegistry;

// A rectangle of the page in CSS pixels, origin at the page's top left.
struct Bounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The argument reader of Bounds (util/json_read.h): {x, y, width, height}, other keys
// ignored, or [x, y, width, height]; each value a JSON integer in the signed 32-bit range.
Result<Bounds, std::string> read_value(const nlohmann::json& value, std::type_identity<Bounds>);

// Each value times the scale, rounded half away from zero, saturated to 32 bits (NaN: 0).
PixelRect pixel_rect(const Bounds& bounds, double scale);
std::int32_t scale_to_pixels(std::int32_t value, double scale);

// The fixed start options and observed properties, in the order they are applied.
struct StartOption {
    std::string_view name;
    std::string_view value;
    bool required = true; // a refusal ends the creation
};
std::span<const StartOption> start_options();
std::span<const std::string_view> observed_properties();

// Makes the observation of the property at this row (of observed_properties()) fail as if
// libmpv refused it, for every creation until reset with NO_FAILING_OBSERVATION.
inline constexpr std::size_t NO_FAILING_OBSERVATION = static_cast<std::size_t>(-1);
void fail_property_observation_for_testing(std::size_t row);

// Creates, starts and registers a player for the calling window; answers its id. The
// player's events go to the sink. A failure leaves no view and no handle behind.
Result<std::uint32_t, PlayerError> create_player(PlayerRegistry& registry,
    std::shared_ptr<commands::EventSink> events, std::string_view window_label, const Bounds& bounds);

} // namespace vexa::player
