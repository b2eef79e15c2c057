/*
 * Converts playlist records between their C++ form, the stored type text and JSON, and tidies or
 * checks the addresses they hold. On the way in, a NewPlaylist is read field by field and the
 * first mismatch ends the read, so the caller gets a whole record or an error text. Reading does
 * not judge the address: check_playlist_address is a separate step on the finished record. The
 * functions share no state.
 */
#include "data/playlist.h"

#include "util/json_read.h"
#include "data/json_form.h"
#include "util/address_host.h"
#include "util/ascii_case.h"
#include "util/expected.h"
#include "util/local_path.h"
#include "util/white_space.h"

namespace vexa::data {

std::string_view playlist_kind_text(PlaylistKind kind)
{
    switch (kind) {
    case PlaylistKind::M3U:
        return "M3U";
    case PlaylistKind::Xtream:
        return "XTREAM";
    }
    // Reached only by a value outside the enumerators, which a cast can produce; without it such a
    // call would return nothing valid.
    return "M3U";
}

PlaylistKind playlist_kind_from_column(std::string_view text)
{
    constexpr std::string_view XTREAM = "xtream";
    // Equal lengths keep the index into XTREAM in range below, and make a text with an extra blank
    // M3U.
    if (text.size() != XTREAM.size())
        return PlaylistKind::M3U;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Folds the ASCII capitals only, whatever the locale: 'X' - 'A' + 'a' gives 'x'.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != XTREAM[i])
            return PlaylistKind::M3U;
    }
    return PlaylistKind::Xtream;
}

Result<PlaylistKind, std::string> deserialize_playlist_kind(const nlohmann::json& value)
{
    // These texts must stay the same as those of playlist_kind_text, or written JSON could not be
    // read back.
    static constexpr util::EnumName<PlaylistKind> NAMES[] = {
        { "M3U", PlaylistKind::M3U },
        { "XTREAM", PlaylistKind::Xtream },
    };
    return util::read_enum<PlaylistKind>(value, NAMES);
}

nlohmann::ordered_json serialize_playlist(const Playlist& p)
{
    // ordered_json keeps the order of insertion, so the order of these lines is the order of the
    // keys.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = p.id;
    out["name"] = p.name;
    out["type"] = playlist_kind_text(p.kind);
    out["url"] = optional_json(p.url);
    out["xtreamServer"] = optional_json(p.xtream_server);
    out["xtreamUsername"] = optional_json(p.xtream_username);
    out["xtreamPassword"] = optional_json(p.xtream_password);
    out["epgUrl"] = optional_json(p.epg_url);
    out["lastSynced"] = optional_json(p.last_synced);
    out["channelCount"] = p.channel_count;
    out["hasPin"] = p.has_pin;
    out["remoteId"] = optional_json(p.remote_id);
    out["liveOnly"] = p.live_only;
    return out;
}

Result<NewPlaylist, std::string> deserialize_new_playlist(const nlohmann::json& value)
{
    // Fields are read in the order below, so with several bad ones the earliest decides the error
    // text.
    VEXA_TRY_VOID(util::expect_object(value, "NewPlaylist"));
    using Text = std::optional<std::string>;
    NewPlaylist out;
    out.name = VEXA_TRY(util::read_field<std::string>(value, "name"));
    out.kind = VEXA_TRY(util::read_field<PlaylistKind>(value, "type"));
    out.url = VEXA_TRY(util::read_field<Text>(value, "url"));
    out.xtream_server = VEXA_TRY(util::read_field<Text>(value, "xtreamServer"));
    out.xtream_username = VEXA_TRY(util::read_field<Text>(value, "xtreamUsername"));
    out.xtream_password = VEXA_TRY(util::read_field<Text>(value, "xtreamPassword"));
    out.epg_url = VEXA_TRY(util::read_field<Text>(value, "epgUrl"));
    out.has_pin = VEXA_TRY(util::read_field_or<bool>(value, "hasPin", false));
    out.remote_id = VEXA_TRY(util::read_field<Text>(value, "remoteId"));
    out.live_only = VEXA_TRY(util::read_field_or<bool>(value, "liveOnly", false));
    return out;
}

std::string ensure_http_scheme(std::string_view address)
{
    std::string_view trimmed = util::trim_white_space(address);
    while (!trimmed.empty() && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    // Schemes know no letter case: "HTTPS://host" is the https address, not a host name to
    // put behind "http://". It is kept in the lower-case form every other reader expects.
    for (const std::string_view scheme : { std::string_view("http://"), std::string_view("https://") }) {
        if (util::lower_ascii(trimmed.substr(0, scheme.size())) == scheme)
            return std::string(scheme) + std::string(trimmed.substr(scheme.size()));
    }
    return "http://" + std::string(trimmed);
}

bool is_loadable_playlist_address(std::string_view address)
{
    return util::is_web_address(address) || util::normalize_source_url(address).has_value();
}

Result<void, std::string> check_playlist_address(const NewPlaylist& playlist)
{
    // The demo catalogue's row names no file or server; its own load reads it.
    constexpr std::string_view DEMO_ADDRESS = "vexa://demo";
    // The test for a missing address must stand before the two that dereference it.
    if (playlist.kind != PlaylistKind::M3U || !playlist.url || *playlist.url == DEMO_ADDRESS
        || is_loadable_playlist_address(*playlist.url))
        return {};
    return std::unexpected(std::string(INVALID_PLAYLIST_ADDRESS_TEXT));
}

} // namespace vexa::data
