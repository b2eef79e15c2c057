/*
 * Builds the digests, item keys and JSON payloads that sync records are made of. Text is
 * normalized before it is hashed, because two devices agree on a playlist or item only when they
 * hash identical bytes. Changing a prefix, the trimming or the letter case therefore yields keys
 * that no longer match records already stored. The functions share no state, and only
 * watch_payload depends on the moment of the call.
 */
#include "sync/sync_records.h"

#include "util/digest.h"
#include "util/unix_time.h"
#include "util/white_space.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vexa::sync {
namespace {

using Json = nlohmann::json;

// The root locale keeps the result independent of the device's language: Turkish rules would turn
// "I" into a dotless letter and so change the digest.
std::string unicode_lower(std::string_view text)
{
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string unicode_upper(std::string_view text)
{
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::int64_t saturating_i64(double value)
{
    if (std::isnan(value))
        return 0;
    // The literal rounds to 2^63, the first double that no longer fits, so equality must be
    // included; casting such a value, or NaN, would be undefined behaviour.
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// The member at `object/key/inner`, or nullptr when the path does not resolve.
const Json* member_at(const Json& object, const char* key, const char* inner)
{
    if (!object.is_object())
        return nullptr;
    auto outer = object.find(key);
    if (outer == object.end() || !outer->is_object())
        return nullptr;
    auto found = outer->find(inner);
    return found == outer->end() ? nullptr : &*found;
}

} // namespace

std::optional<std::string> playlist_sync_identity(const data::Playlist& playlist)
{
    if (playlist.kind == data::PlaylistKind::Xtream) {
        if (!playlist.xtream_server || !playlist.xtream_username)
            return std::nullopt;
        std::string server = unicode_lower(util::trim_white_space(*playlist.xtream_server));
        while (!server.empty() && server.back() == '/')
            server.pop_back();
        return util::short_digest_hex(fmt::format("XTREAM:{}|{}", server, *playlist.xtream_username));
    }
    if (!playlist.url)
        return std::nullopt;
    std::string_view url = util::trim_white_space(*playlist.url);
    if (url.starts_with("vexa://"))
        return std::nullopt;
    return util::short_digest_hex(fmt::format("M3U:{}", url));
}

std::string item_sync_ref(
    bool xtream, const std::optional<std::string>& stream_id, std::string_view stream_url)
{
    // An empty id would give all such items the same reference, so it falls through to the address
    // digest.
    if (xtream && stream_id && !stream_id->empty())
        return *stream_id;
    return util::short_digest_hex(util::trim_white_space(stream_url));
}

std::string watch_item_key(std::string_view identity, std::string_view kind_word, std::string_view id,
    const std::optional<std::string>& episode)
{
    if (episode)
        return fmt::format("wh:{}:{}:{}:{}", identity, kind_word, id, *episode);
    return fmt::format("wh:{}:{}:{}", identity, kind_word, id);
}

// For a duration of 199 the completion mark is 189: 199 / 100 * 95 gives 95, and 99 * 95 / 100
// gives 94. A duration of zero or less never counts as completed.
nlohmann::json watch_payload(std::int64_t progress_ms, std::int64_t duration_ms, std::string_view type,
    std::string_view name, const std::optional<std::string>& cover)
{
    // duration × 95 / 100 computed in parts, so that a provider's absurd duration cannot overflow.
    const bool completed
        = duration_ms > 0 && progress_ms >= duration_ms / 100 * 95 + duration_ms % 100 * 95 / 100;
    Json out = Json::object();
    out["progressMs"] = progress_ms;
    out["durationMs"] = duration_ms;
    out["watchedAt"] = util::now_unix_ms();
    out["type"] = type;
    out["completed"] = completed;
    out["name"] = name;
    out["cover"] = cover ? Json(*cover) : Json(nullptr);
    return out;
}

nlohmann::json settings_payload(const nlohmann::json& app)
{
    Json out = Json::object();
    auto copy_key = [&](const char* from) {
        if (app.is_object()) {
            auto found = app.find(from);
            if (found != app.end())
                return *found;
        }
        return Json(nullptr);
    };
    out["appLanguage"] = copy_key("language");
    out["timeFormat"] = copy_key("timeFormat");
    out["liveLayout"] = copy_key("liveLayout");

    // The top-level size is read only when the nested path is missing; a nested size that is not a
    // number still wins and leads to the default.
    const Json* size = member_at(app, "subStyle", "size");
    if (size == nullptr && app.is_object()) {
        auto top = app.find("subtitleSize");
        if (top != app.end())
            size = &*top;
    }
    // The size is a percentage of 16: 150 gives 24, while 50 gives 8 and is raised to 12. Without
    // a number the result is 16. Saturating before the clamp lets a huge value end at 28.
    const double scaled = size != nullptr && size->is_number() ? size->get<double>() * 16.0 : 1600.0;
    out["subtitleSize"] = std::clamp<std::int64_t>(saturating_i64(std::round(scaled / 100.0)), 12, 28);

    const Json* color = member_at(app, "subStyle", "color");
    out["subtitleColor"] = color != nullptr && color->is_string()
        ? Json(unicode_upper(color->get_ref<const std::string&>()))
        : Json(nullptr);

    // Stays 0 unless the background is "box", where a missing opacity counts as 50 and is sent as
    // 0.5.
    double percent = 0;
    const Json* background = member_at(app, "subStyle", "background");
    if (background != nullptr && background->is_string()
        && background->get_ref<const std::string&>() == "box") {
        const Json* opacity = member_at(app, "subStyle", "backgroundOpacity");
        const double o = opacity != nullptr && opacity->is_number() ? opacity->get<double>() : 50.0;
        percent = std::round(o / 100.0 * 100.0);
    }
    const double fraction = percent / 100.0;
    out["subtitleBgOpacity"] = std::isfinite(fraction) ? Json(fraction) : Json(nullptr);
    return out;
}

} // namespace vexa::sync
