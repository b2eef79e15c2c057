/*
 * Sends one request to the device service and sorts the outcome into a JSON value or a PanelError.
 * The variants that take an AccountState look up the stored origin first, and every variant ends
 * in the same exchange, which joins origin and path, sends, reads the body and then judges the
 * status. Requests are put together beforehand by the small builder functions, which only fill in
 * a PanelRequest. Nothing is kept between calls, so a changed origin setting takes effect with the
 * next request.
 */
#include "account/panel_client.h"

#include "account/account_state.h"
#include "data/read_connection.h"
#include "data/settings_store.h"
#include "net/http_client.h"
#include "util/json_depth.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace vexa::account {
namespace {

using Json = nlohmann::json;

// A device record or a category list is small; anything near this is not an answer.
constexpr std::size_t MAX_ANSWER_BYTES = 64 * 1024 * 1024;

// The character ranges are written out rather than taken from isalnum, so the locale cannot widen
// the set.
bool in_segment_set(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    constexpr std::string_view OTHERS = "-._~!$&'()*+,;=:@";
    return OTHERS.find(static_cast<char>(c)) != std::string_view::npos;
}

// A text member of a refusal, shortened: the service's words go into messages and events.
std::optional<std::string> string_member(const Json& object, const char* name)
{
    auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return util::shorten_outside_text(found->get_ref<const std::string&>(), util::MAX_SHOWN_OUTSIDE_CHARS);
}

// Code and message both fall back to "error": {"error":"expired"} gives "expired" for each, while
// {"code":"E1"} keeps E1 and takes the status's own text as message. A body that is no object
// leaves only the status to go by.
PanelError refusal(std::uint16_t status, const Json& value)
{
    if (!value.is_object())
        return PanelError::api(status, panel_status_message(status));
    auto code = string_member(value, "code");
    if (!code)
        code = string_member(value, "error");
    auto message = string_member(value, "message");
    if (!message)
        message = string_member(value, "error");
    return PanelError::api(
        status, message.value_or(panel_status_message(status)), std::move(code), string_member(value, "key"));
}

// The body as one JSON value after any byte-order marks; null when it does not parse.
Json body_value(std::string_view text)
{
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    while (text.starts_with(BOM))
        text.remove_prefix(BOM.size());
    auto parsed = util::parse_outside_json(text);
    return parsed ? std::move(*parsed) : Json(nullptr);
}

} // namespace

std::string panel_base_url(const AccountState& state)
{
    if (!state.writer)
        return {};
    auto read = data::open_read_connection(state.db_path, *state.writer);
    if (!read)
        return {};
    auto stored = data::load_setting(*read, SERVICE_ORIGIN_SETTING);
    if (!stored || !*stored)
        return {};
    // Parsing with exceptions off yields a discarded value for bad text, which fails the string
    // test below like any other type.
    const Json value = Json::parse(**stored, nullptr, false);
    if (!value.is_string())
        return {};
    std::string origin(util::trim_white_space(value.get_ref<const std::string&>()));
    // Request paths begin with "/", so a slash left here would double it in the joined address.
    while (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    return origin;
}

std::string panel_path_segment(std::string_view text)
{
    constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // The cast must come before the shift: where char is signed, a byte such as 0xC3 would be
        // negative and index outside HEX.
        const auto c = static_cast<unsigned char>(ch);
        if (in_segment_set(c)) {
            out.push_back(ch);
        } else {
            // High half first: "/" is 0x2F and becomes "%2F".
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0x0F]);
        }
    }
    return out;
}

PanelRequest panel_request(std::string method, std::string path)
{
    PanelRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    return request;
}

void with_query_pair(PanelRequest& request, std::string name, std::string value)
{
    request.query.emplace_back(std::move(name), std::move(value));
}

void with_query_pairs(PanelRequest& request, std::pair<std::string, std::string> first,
    std::pair<std::string, std::string> second)
{
    request.query.push_back(std::move(first));
    request.query.push_back(std::move(second));
}

void with_json_body(PanelRequest& request, const nlohmann::ordered_json& body)
{
    // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
    // would throw on a name with broken bytes.
    request.json_body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<PanelAnswer, PanelError> panel_exchange_with(std::string_view origin, const PanelRequest& request)
{
    if (origin.empty())
        return std::unexpected(PanelError::network(std::string(NO_SERVICE_TEXT)));
    net::HttpRequest http;
    http.method = request.method;
    http.url = std::string(origin) + request.path;
    http.query = request.query;
    if (request.json_body) {
        http.body = *request.json_body;
        http.headers.push_back({ "Content-Type", "application/json" });
    }
    http.response_timeout = request.time_limit;
    http.stop = request.stop;

    auto response = net::http_client_2().send(http);
    if (!response)
        return std::unexpected(PanelError::network(net::friendly_network_error(response.error())));
    // The body is read whatever the status, so a refusal still gives the service's own words;
    // a body that cannot be read counts as empty.
    auto body = response->read_all(MAX_ANSWER_BYTES);
    const std::string text = body ? std::move(*body) : std::string();
    Json value = body_value(text);

    const std::uint16_t status = response->status();
    // Tested before the general refusal below, which would otherwise take 429 as an API error.
    if (status == 429)
        return std::unexpected(PanelError::rate_limited());
    // Server errors are reported as network failures, the same class as an unreachable service,
    // and their body is not used.
    if (status >= 500)
        return std::unexpected(PanelError::network(panel_status_message(status)));
    if (status < 400) {
        // A null value has two causes, told apart by the raw text: an empty or blank body is a
        // valid answer, while "<html>" failed to parse and is unexpected. A body of literal "null"
        // also lands in the failure.
        if (!value.is_null() || util::trim_white_space(text).empty())
            return PanelAnswer { std::move(value), text.size() };
        return std::unexpected(PanelError::unexpected());
    }
    return std::unexpected(refusal(status, value));
}

Result<Json, PanelError> panel_send_to(std::string_view origin, const PanelRequest& request)
{
    auto answer = VEXA_TRY(panel_exchange_with(origin, request));
    return std::move(answer.value);
}

Result<Json, PanelError> panel_send(const AccountState& state, const PanelRequest& request)
{
    return panel_send_to(panel_base_url(state), request);
}

Result<PanelAnswer, PanelError> panel_exchange(const AccountState& state, const PanelRequest& request)
{
    return panel_exchange_with(panel_base_url(state), request);
}

} // namespace vexa::account
