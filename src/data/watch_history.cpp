/*
 * Converts watch history values between their C++ types and the text or JSON that stands for them.
 * Entries go out as JSON objects, and updates come in as either an object or an array. Reading
 * stops at the first bad field and returns its error text.
 */
#include "data/watch_history.h"

#include <fmt/format.h>

#include "util/json_read.h"
#include "data/json_form.h"
#include "util/expected.h"

namespace vexa::data {

std::string_view watch_kind_text(WatchKind kind)
{
    switch (kind) {
    case WatchKind::Live:
        return "LIVE";
    case WatchKind::Vod:
        return "VOD";
    case WatchKind::Series:
        return "SERIES";
    }
    // Reached only by a value outside the enum; it gives the same fallback as
    // watch_kind_from_column().
    return "LIVE";
}

// Never fails: text other than the exact "SERIES" or "VOD", including an empty or lower-case one,
// counts as Live.
WatchKind watch_kind_from_column(std::string_view text)
{
    if (text == "SERIES")
        return WatchKind::Series;
    if (text == "VOD")
        return WatchKind::Vod;
    return WatchKind::Live;
}

Result<WatchKind, std::string> deserialize_watch_kind(const nlohmann::json& value)
{
    static constexpr util::EnumName<WatchKind> NAMES[] = {
        { "LIVE", WatchKind::Live },
        { "VOD", WatchKind::Vod },
        { "SERIES", WatchKind::Series },
    };
    return util::read_enum_or_unit_map<WatchKind>(value, NAMES);
}

namespace {

constexpr std::string_view WATCH_UPDATE = "struct WatchUpdate";

} // namespace

// An ordered object keeps its members in the order they are assigned here, so moving a line
// changes the JSON text.
nlohmann::ordered_json serialize_watch_entry(const WatchEntry& e)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = e.id;
    out["channelId"] = optional_json(e.channel_id);
    out["vodId"] = optional_json(e.vod_id);
    out["seriesId"] = optional_json(e.series_id);
    out["episodeId"] = optional_json(e.episode_id);
    out["watchedAt"] = e.watched_at;
    out["progressMs"] = e.progress_ms;
    out["durationMs"] = e.duration_ms;
    out["type"] = watch_kind_text(e.type);
    return out;
}

// Accepts two shapes. An array is read by position, so its order must stay as it is; an object is
// read by member name.
Result<WatchUpdate, std::string> deserialize_watch_update(const nlohmann::json& value)
{
    using OptionalId = std::optional<std::int64_t>;
    WatchUpdate out;
    if (value.is_array()) {
        // The fields in declared order; the last two may be left off.
        constexpr std::size_t REQUIRED = 5;
        constexpr std::size_t FIELDS = 7;
        // Five to seven elements pass. Four give "invalid length 4, expected struct WatchUpdate
        // with 7 elements", and eight fail the next check.
        if (value.size() < REQUIRED)
            return std::unexpected(
                fmt::format("invalid length {}, expected struct WatchUpdate with 7 elements", value.size()));
        if (value.size() > FIELDS)
            return std::unexpected(
                fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        out.type = VEXA_TRY(util::read_json<WatchKind>(value[0]));
        out.channel_id = VEXA_TRY(util::read_json<OptionalId>(value[1]));
        out.vod_id = VEXA_TRY(util::read_json<OptionalId>(value[2]));
        out.series_id = VEXA_TRY(util::read_json<OptionalId>(value[3]));
        out.episode_id = VEXA_TRY(util::read_json<std::optional<std::string>>(value[4]));
        // With six elements the progress is read and the duration keeps the value it has in a new
        // WatchUpdate.
        if (value.size() > 5)
            out.progress_ms = VEXA_TRY(util::read_json<std::int64_t>(value[5]));
        if (value.size() > 6)
            out.duration_ms = VEXA_TRY(util::read_json<std::int64_t>(value[6]));
        return out;
    }
    // Arrays have been dealt with above, so this turns away null, numbers, strings and booleans.
    if (!value.is_object())
        return std::unexpected(util::invalid_type(value, WATCH_UPDATE));
    out.type = VEXA_TRY(util::read_field<WatchKind>(value, "type"));
    out.channel_id = VEXA_TRY(util::read_field<OptionalId>(value, "channelId"));
    out.vod_id = VEXA_TRY(util::read_field<OptionalId>(value, "vodId"));
    out.series_id = VEXA_TRY(util::read_field<OptionalId>(value, "seriesId"));
    out.episode_id = VEXA_TRY(util::read_field<std::optional<std::string>>(value, "episodeId"));
    // The two times may be left out of an object, just as they may be left off the end of an
    // array; 0 is passed as their fallback.
    out.progress_ms = VEXA_TRY(util::read_field_or<std::int64_t>(value, "progressMs", 0));
    out.duration_ms = VEXA_TRY(util::read_field_or<std::int64_t>(value, "durationMs", 0));
    return out;
}

} // namespace vexa::data
