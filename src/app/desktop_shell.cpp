#include "app/desktop_shell.h"

#include <array>
#include <string_view>

#include "util/json_read.h"

namespace vexa::app {
namespace {

constexpr std::array<std::string_view, 8> KEYS
    = { "active", "playing", "title", "subtitle", "duration", "position", "live", "video" };
constexpr std::size_t REQUIRED_KEYS = 3;

template <typename T>
Result<void, std::string> read_into(const nlohmann::json& value, std::string_view key, T& out)
{
    auto read = util::read_json<T>(value);
    if (!read)
        return std::unexpected(std::string(key) + ": " + read.error());
    out = std::move(*read);
    return {};
}

Result<void, std::string> read_key(const nlohmann::json& value, std::size_t index, MediaState& state)
{
    const std::string_view key = KEYS[index];
    switch (index) {
    case 0:
        return read_into(value, key, state.active);
    case 1:
        return read_into(value, key, state.playing);
    case 2:
        return read_into(value, key, state.title);
    case 3:
        return read_into(value, key, state.subtitle);
    case 4:
        return read_into(value, key, state.duration);
    case 5:
        return read_into(value, key, state.position);
    case 6:
        return read_into(value, key, state.live);
    default:
        return read_into(value, key, state.video);
    }
}

} // namespace

Result<MediaState, std::string> read_media_state(const nlohmann::json& value)
{
    MediaState state;
    if (value.is_array()) {
        if (value.size() < REQUIRED_KEYS || value.size() > KEYS.size())
            return std::unexpected("expected 3 to 8 values, found " + std::to_string(value.size()));
        for (std::size_t i = 0; i < value.size(); ++i)
            VEXA_TRY_VOID(read_key(value[i], i, state));
        return state;
    }
    if (!value.is_object())
        return std::unexpected(util::invalid_type(value, "a MediaState object"));
    // Parsed JSON holds each key once, so a repeated key cannot reach this reader.
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
        auto found = value.find(KEYS[i]);
        if (found == value.end()) {
            if (i < REQUIRED_KEYS)
                return std::unexpected("missing field `" + std::string(KEYS[i]) + "`");
            continue;
        }
        VEXA_TRY_VOID(read_key(*found, i, state));
    }
    return state;
}

} // namespace vexa::app
