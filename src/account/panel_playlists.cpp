/*
 * Carries playlist changes to the device service and reads its replies, and separately splits a
 * playlist address into Xtream server and login. Add, update and delete share one request builder,
 * which puts the device's MAC in the path and its key in the query, and all go out through
 * panel_send. Add and update send a JSON body and turn the reply into a PlaylistResponse; delete
 * looks only at whether the request succeeded. The address parser works on the text alone and
 * contacts no server.
 */
#include "account/panel_playlists.h"

#include <memory>

#include <curl/curl.h>

#include "account/account_state.h"
#include "account/panel_client.h"
#include "util/ascii_case.h"
#include "util/json_read.h"
#include "util/percent_decode.h"
#include "util/utf8.h"

namespace vexa::account {
namespace {

using Json = nlohmann::json;
using Text = std::optional<std::string>;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Owns a string allocated by curl_url_get, which must be released with curl_free; a null pointer
// is fine there, so a failed lookup needs no special case.
struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

// One part of a parsed address, as written (not decoded); nothing when the address lacks it.
std::optional<std::string> url_part(CURLU* url, CURLUPart part)
{
    CurlText out;
    // With no flags, a port missing from the address is reported as an error instead of being
    // filled in from the scheme, so parse_xtream_url sees only ports that were written out.
    if (curl_url_get(url, part, &out.text, 0) != CURLUE_OK || out.text == nullptr)
        return std::nullopt;
    return std::string(out.text);
}

std::string form_decode(std::string_view text)
{
    // Plus signs are replaced before percent-decoding, so an encoded plus survives: "a+b%2Bc"
    // becomes "a b+c". The other order would turn both into spaces.
    std::string plus_as_space(text);
    for (auto& c : plus_as_space) {
        if (c == '+')
            c = ' ';
    }
    return util::percent_decode(plus_as_space);
}

// Nothing for other schemes, which compares unequal to any written port, so such a port is kept.
std::optional<std::string> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return "80";
    if (scheme == "https" || scheme == "wss")
        return "443";
    if (scheme == "ftp")
        return "21";
    return std::nullopt;
}

Result<AddedPlaylist, std::string> read_added_playlist(const Json& value)
{
    VEXA_TRY_VOID(util::expect_object(value, "AddedPlaylist"));
    AddedPlaylist out;
    out.id = VEXA_TRY(util::read_field<std::string>(value, "id"));
    out.name = VEXA_TRY(util::read_field_or<std::string>(value, "name", {}));
    out.type = VEXA_TRY(util::read_field_or<std::string>(value, "type", {}));
    return out;
}

// A failed request passes its error on unchanged. A reply of the wrong shape becomes the general
// unexpected error, and the reader's detail text is dropped.
Result<PlaylistResponse, PanelError> playlist_response(Result<Json, PanelError> answer)
{
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    auto response = read_playlist_response(*answer);
    if (!response)
        return std::unexpected(PanelError::unexpected());
    return std::move(*response);
}

// The rest is appended as it stands, so callers must encode any id in it first. MAC "AA:BB" with
// "/playlist" gives "/api/device/AA:BB/playlist", since the encoder leaves colons alone.
PanelRequest device_request(std::string method, const DeviceIdentity& identity, std::string_view rest)
{
    PanelRequest request = panel_request(
        std::move(method), "/api/device/" + panel_path_segment(identity.mac) + std::string(rest));
    with_query_pair(request, "key", identity.key);
    return request;
}

} // namespace

Result<PlaylistResponse, std::string> read_playlist_response(const Json& value)
{
    VEXA_TRY_VOID(util::expect_object(value, "PlaylistResponse"));
    PlaylistResponse out;
    out.success = VEXA_TRY(util::read_field<std::optional<bool>>(value, "success"));
    out.error = VEXA_TRY(util::read_field<Text>(value, "error"));
    // The panel's words become the command's rejection.
    if (out.error)
        out.error = util::shorten_outside_text(*out.error, util::MAX_SHOWN_OUTSIDE_CHARS);
    // An explicit null counts as no playlist, but a playlist that is present and malformed fails
    // the whole response.
    if (auto playlist = value.find("playlist"); playlist != value.end() && !playlist->is_null())
        out.playlist = VEXA_TRY(read_added_playlist(*playlist));
    return out;
}

std::optional<XtreamAccess> parse_xtream_url(std::string_view address)
{
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url)
        return std::nullopt;
    const std::string text(address);
    // The flag lets libcurl parse schemes it has no transfer support for. An address with no
    // scheme at all is still rejected, as no default or guessed scheme is asked for.
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    const std::string path = url_part(url.get(), CURLUPART_PATH).value_or("");
    // "get.php" may stand anywhere in the path, whereas the playlist names must end it. The match
    // is case-sensitive.
    if (path.find("get.php") == std::string::npos && !path.ends_with("/playlist.m3u")
        && !path.ends_with("/playlist.m3u8"))
        return std::nullopt;

    std::optional<std::string> username;
    std::optional<std::string> password;
    const std::string query_text = url_part(url.get(), CURLUPART_QUERY).value_or("");
    std::string_view rest = query_text;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        // Without a further "&" the rest becomes empty, which ends the loop; the substr above has
        // then already taken the whole remainder.
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (pair.empty())
            continue;
        const auto eq = pair.find('=');
        // Only the first "=" splits the pair, so "password=a=b" gives "a=b". A pair without "=" is
        // all name, with an empty value.
        const std::string name = form_decode(pair.substr(0, eq));
        const std::string value
            = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        // A repeated name overwrites the earlier value, so the last one wins.
        if (name == "username")
            username = value;
        else if (name == "password")
            password = value;
    }
    // Both names must appear, but an empty value passes: "username=&password=x" is accepted.
    if (!username || !password)
        return std::nullopt;

    const auto host = url_part(url.get(), CURLUPART_HOST);
    if (!host || host->empty())
        return std::nullopt;
    const std::string scheme = util::lower_ascii(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
    std::string server = scheme + "://" + util::lower_ascii(*host);
    if (const auto port = url_part(url.get(), CURLUPART_PORT); port && port != default_port(scheme))
        server += ":" + *port;
    return XtreamAccess { std::move(server), std::move(*username), std::move(*password) };
}

nlohmann::ordered_json playlist_panel_body(
    const data::NewPlaylist& playlist, const std::optional<std::string>& pin)
{
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["name"] = playlist.name;
    if (playlist.kind == data::PlaylistKind::Xtream) {
        body["type"] = "XTREAM";
        // Absent fields are left out of the body instead of being sent as null.
        if (playlist.xtream_server)
            body["xtream_server"] = data::ensure_http_scheme(*playlist.xtream_server);
        if (playlist.xtream_username)
            body["xtream_username"] = *playlist.xtream_username;
        if (playlist.xtream_password)
            body["xtream_password"] = *playlist.xtream_password;
    } else {
        body["type"] = "M3U";
        if (playlist.url)
            body["m3u_url"] = *playlist.url;
    }
    // An empty guide address is treated like a missing one.
    if (playlist.epg_url && !playlist.epg_url->empty())
        body["epg_url"] = *playlist.epg_url;
    body["live_only"] = playlist.live_only;
    if (pin)
        body["pin"] = *pin;
    return body;
}

Result<PlaylistResponse, PanelError> panel_add_playlist(const AccountState& state,
    const DeviceIdentity& identity, const nlohmann::ordered_json& body, std::stop_token stop)
{
    PanelRequest request = device_request("POST", identity, "/playlist");
    request.stop = std::move(stop);
    with_json_body(request, body);
    return playlist_response(panel_send(state, request));
}

Result<PlaylistResponse, PanelError> playlist_update_remote_blocking(const AccountState& state,
    const DeviceIdentity& identity, std::string_view remote_id, const nlohmann::ordered_json& body)
{
    PanelRequest request = device_request("PUT", identity, "/playlist/" + panel_path_segment(remote_id));
    with_json_body(request, body);
    return playlist_response(panel_send(state, request));
}

Result<void, PanelError> playlist_delete_remote_blocking(
    const AccountState& state, const DeviceIdentity& identity, std::string_view remote_id)
{
    auto answer
        = panel_send(state, device_request("DELETE", identity, "/playlist/" + panel_path_segment(remote_id)));
    // The reply's value is ignored, yet a non-empty body that is not JSON still counts as a
    // failure, because panel_send rejects it.
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return {};
}

} // namespace vexa::account
