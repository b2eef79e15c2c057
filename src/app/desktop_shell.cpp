/*
 * Turns the page's JSON into a MediaState, given either as an array of values by position or as an
 * object with named keys. Both forms go through read_key, which uses a position in KEYS to pick
 * the matching member in FIELDS, so the two lists must keep the same order and length.
 */
#include "app/desktop_shell.h"

#include <array>
#include <string_view>
#include <tuple>
#include <utility>

#include "util/json_read.h"

namespace vexa::app {
namespace {

constexpr std::array<std::string_view, 8> KEYS
    = { "active", "playing", "title", "subtitle", "duration", "position", "live", "video" };
// The first three keys, active, playing and title, must be given in both forms, so moving a key
// across this boundary changes what is mandatory.
constexpr std::size_t REQUIRED_KEYS = 3;

// Puts the key before the reader's error text, as in "duration: ...", and leaves the member
// untouched when reading fails.
template <typename T>
Result<void, std::string> read_into(const nlohmann::json& value, std::string_view key, T& out)
{
    auto read = util::read_json<T>(value);
    if (!read)
        return std::unexpected(std::string(key) + ": " + read.error());
    out = std::move(*read);
    return {};
}

// The members in the order of KEYS, so that both forms read through one table.
constexpr auto FIELDS
    = std::make_tuple(&MediaState::active, &MediaState::playing, &MediaState::title, &MediaState::subtitle,
        &MediaState::duration, &MediaState::position, &MediaState::live, &MediaState::video);

// The members differ in type, so a run-time index cannot select one directly. The fold compares
// the index with each position and reads only at the match: index 4 reads "duration" into
// state.duration.
template <std::size_t... I>
Result<void, std::string> read_key_at(
    const nlohmann::json& value, std::size_t index, MediaState& state, std::index_sequence<I...>)
{
    Result<void, std::string> read;
    ((I == index ? (void)(read = read_into(value, KEYS[I], state.*std::get<I>(FIELDS))) : void()), ...);
    return read;
}

Result<void, std::string> read_key(const nlohmann::json& value, std::size_t index, MediaState& state)
{
    return read_key_at(value, index, state, std::make_index_sequence<KEYS.size()>());
}

} // namespace

Result<MediaState, std::string> read_media_state(const nlohmann::json& value)
{
    MediaState state;
    if (value.is_array()) {
        // Three values fill active, playing and title; the other members stay as MediaState
        // initialises them. The limits are also written out in the message below.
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
