/*
 * Sends blocking GETs to TMDB and Cinemeta and turns each outcome into parsed JSON or a MetaError.
 * Callers first build credentials and a locale, then pass the credentials to tmdb_get, which works
 * through them in order; cinemeta_get needs none. Both read a 2xx body through the same capped,
 * depth-limited reader and stop after a bounded number of repeats. The only state kept between
 * calls is the pair of process-wide clients, one for each service.
 */
#include "meta/sources/meta_http.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "net/http_client.h"
#include "util/json_depth.h"
#include "util/white_space.h"

namespace vexa::meta {
namespace {

using std::chrono::milliseconds;

// Catalogue answers are small (a details answer with everything appended is well under a
// mebibyte); the cap keeps a misbehaving server from filling memory.
constexpr std::size_t MAX_ANSWER_BYTES = 32 * 1024 * 1024;
constexpr milliseconds SERVER_ERROR_WAIT { 600 };
// Cuts short the pause taken here, not the figure reported: a retry-after of 120 makes this thread
// wait 3 s, while the error after a second 429 still carries 120 s.
constexpr milliseconds LONGEST_RATE_LIMIT_WAIT { 3000 };
// Far beyond any pause a caller honours; keeps the header's number small enough to compute with.
constexpr std::chrono::seconds LONGEST_RETRY_AFTER { 86'400 };

net::ClientOptions meta_client_options()
{
    net::ClientOptions options;
    options.connect_timeout = milliseconds(8'000);
    options.response_timeout = milliseconds(15'000);
    options.total_timeout = milliseconds(30'000);
    // The same limit is passed to read_all in read_json_body; change both through the one
    // constant.
    options.max_body_bytes = MAX_ANSWER_BYTES;
    options.max_redirects = 10;
    return options;
}

// One client per service for the whole process, shared by all threads.
net::HttpClient& tmdb_client()
{
    // Built on the first call. The language guarantees a single construction even when several
    // threads arrive together, and later calls get the same client.
    static net::HttpClient s_client(meta_client_options());
    return s_client;
}

net::HttpClient& cinemeta_client()
{
    static net::HttpClient s_client(meta_client_options());
    return s_client;
}

// application/x-www-form-urlencoded: a space becomes "+", other reserved bytes %XX.
void append_form_encoded(std::string& out, std::string_view text)
{
    // The unsigned type matters: std::isalnum is undefined for a negative char, which bytes above
    // 0x7F would be where char is signed. Multi-byte text is escaped byte by byte, so "é" in UTF-8
    // becomes "%C3%A9".
    for (const unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '*')
            out.push_back(static_cast<char>(c));
        else if (c == ' ')
            out.push_back('+');
        else
            out += fmt::format("%{:02X}", c);
    }
}

std::string with_query(std::string address, const QueryPairs& query)
{
    // The first pair is joined with "?" and later ones with "&", so the address must not carry a
    // query already. An empty query leaves it unchanged.
    char separator = '?';
    for (const auto& [key, value] : query) {
        address.push_back(separator);
        separator = '&';
        append_form_encoded(address, key);
        address.push_back('=');
        append_form_encoded(address, value);
    }
    return address;
}

// retry-after in whole seconds (visible ASCII, an optional "+", digits); none when absent or
// of another form (a date). Clamped before any arithmetic: the header may hold any number.
std::optional<std::chrono::seconds> retry_after(const net::HttpHeaders& headers)
{
    const auto header = headers.find("retry-after");
    if (!header)
        return std::nullopt;
    std::string_view text = *header;
    // Where char is signed, bytes above 0x7F are negative and fail the lower bound; where it is
    // unsigned they fail the upper one. An inner space also ends the reading here.
    for (const char c : text) {
        if (c < 0x21 || c > 0x7e)
            return std::nullopt;
    }
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // Only one "+" was removed, so "++5" is refused here, as are a lone "+", a fraction and a
    // negative number.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // Leading zeros go first so that the length below measures the size of the number: "0000007"
    // becomes "7", and "000" is a valid request for no wait.
    const auto digits = text.find_first_not_of('0');
    if (digits == std::string_view::npos)
        return std::chrono::seconds(0);
    text.remove_prefix(digits);
    // Seven digits without a leading zero mean at least 1,000,000, already above the 86,400 limit.
    // Returning here also keeps std::stoll from throwing on a number too long for its type.
    if (text.size() > 6)
        return LONGEST_RETRY_AFTER;
    return std::min(std::chrono::seconds(std::stoll(std::string(text))), LONGEST_RETRY_AFTER);
}

// The wait before the one repeat after a 429: retry-after, else 1 s; at most 3 s.
milliseconds rate_limit_wait(const net::HttpHeaders& headers)
{
    const auto asked = retry_after(headers);
    if (!asked)
        return milliseconds(1000);
    // "1" gives 1000 ms and "10" gives 3000 ms. "0" gives no pause at all, unlike an absent
    // header, which gives 1000 ms.
    return std::min<milliseconds>(*asked, LONGEST_RATE_LIMIT_WAIT);
}

void wait(const MetaServices& services, milliseconds duration)
{
    // The pause is a callable supplied with the services; when it is unset, the repeat follows at
    // once.
    if (duration.count() > 0 && services.wait)
        services.wait(duration);
}

// The body of a 2xx answer as JSON, or "server" with "{service}: {what failed}".
Result<Json, MetaError> read_json_body(net::HttpResponse& response, std::string_view service)
{
    // A body that breaks off or exceeds the cap becomes a "server" error. Both callers return this
    // result directly, so a failed read or parse is not repeated.
    auto body = response.read_all(MAX_ANSWER_BYTES);
    if (!body)
        return std::unexpected(
            meta_error("server", fmt::format("{}: {}", service, body.error().description)));
    // Bounded depth: the readers copy and walk answers recursively, so one nested a million
    // deep would overflow the stack of whichever thread reads it.
    auto parsed = util::parse_outside_json(*body);
    if (!parsed)
        return std::unexpected(meta_error("server", fmt::format("{}: {}", service, parsed.error())));
    return std::move(*parsed);
}

bool is_server_error(std::uint16_t status)
{
    return status >= 500 && status <= 599;
}

} // namespace

std::string tmdb_locale_for_language(std::string_view language)
{
    // The match is exact: "fr" finds its locale, while "FR" or "pt-BR" falls through to "en-US",
    // as "en" does.
    static constexpr std::pair<std::string_view, std::string_view> LOCALES[] = {
        { "fr", "fr-FR" },
        { "de", "de-DE" },
        { "es", "es-ES" },
        { "it", "it-IT" },
        { "pt", "pt-PT" },
        { "tr", "tr-TR" },
        { "ar", "ar-SA" },
    };
    for (const auto& [code, locale] : LOCALES) {
        if (language == code)
            return std::string(locale);
    }
    return "en-US";
}

TmdbAuth build_tmdb_auth(
    const MetaServices& services, const std::optional<std::string>& user_key, std::string locale)
{
    TmdbAuth auth;
    auth.locale = std::move(locale);
    // The view points into user_key, so it is copied into a string before being stored in the
    // result.
    const std::string_view key = user_key ? util::trim_white_space(*user_key) : std::string_view();
    if (!key.empty()) {
        const bool jwt_shape = key.starts_with("eyJ") && std::count(key.begin(), key.end(), '.') == 2;
        auth.credentials.push_back(
            { jwt_shape ? TmdbCredential::Kind::Bearer : TmdbCredential::Kind::ApiKey, std::string(key) });
        // A key of the user's own stands alone. If TMDB refuses it, the deployment's credentials
        // are not tried in its place.
        return auth;
    }
    // The order of these two pushes is the order in which tmdb_get tries them. With neither
    // configured the list stays empty, which tmdb_get reports as a missing key.
    if (!services.default_tmdb_token.empty())
        auth.credentials.push_back({ TmdbCredential::Kind::Bearer, services.default_tmdb_token });
    if (!services.default_tmdb_api_key.empty())
        auth.credentials.push_back({ TmdbCredential::Kind::ApiKey, services.default_tmdb_api_key });
    return auth;
}

TmdbAuth tmdb_auth_for_language(const MetaServices& services, const MetaConfig& config)
{
    return build_tmdb_auth(services, config.tmdb_key, tmdb_locale_for_language(config.language));
}

MetaError network_error(const net::NetError& error)
{
    return meta_error("network", net::friendly_network_error(error));
}

std::string tmdb_image_url(const MetaServices& services, std::string_view size, std::string_view path)
{
    // No slash is put between size and path, so the path must bring its own: "w185" and "/a.jpg"
    // give "/t/p/w185/a.jpg" after the origin.
    return fmt::format("{}/t/p/{}{}", services.tmdb_image_origin, size, path);
}

Result<Json, MetaError> tmdb_get(const MetaServices& services, const std::vector<TmdbCredential>& credentials,
    std::string_view path, const QueryPairs& query)
{
    // Only the built-in choice can leave no credential (a key of the user's own is one).
    if (credentials.empty())
        return std::unexpected(meta_error(std::string(NO_TMDB_KEY_CODE), std::string(NO_TMDB_KEY_TEXT)));
    for (const auto& credential : credentials) {
        // Renewed for each credential, so one credential costs at most two requests and two
        // credentials at most four.
        bool budget_left = true;
        while (true) {
            net::HttpRequest request;
            // Copied anew for every request: adding api_key to a shared list would repeat it on a
            // retry and carry it over to the next credential.
            QueryPairs pairs = query;
            if (credential.kind == TmdbCredential::Kind::ApiKey)
                pairs.emplace_back("api_key", credential.value);
            else
                request.headers.push_back({ "Authorization", "Bearer " + credential.value });
            request.url = with_query(fmt::format("{}/3{}", services.tmdb_api_origin, path), pairs);

            auto response = tmdb_client().send(request);
            // A transport failure ends the whole call, with neither a repeat nor a try of the next
            // credential.
            if (!response)
                return std::unexpected(network_error(response.error()));
            const std::uint16_t status = response->status();
            if (response->is_success())
                return read_json_body(*response, "TMDB");
            // Leaves only the inner loop, so the next credential starts at once with a fresh
            // budget.
            if (status == 401)
                break;
            if (status == 404)
                return std::unexpected(meta_error("not_found", std::string(NOT_ON_TMDB_TEXT)));
            if (status == 429) {
                if (!budget_left) {
                    MetaError busy = meta_error("rate_limited", std::string(TMDB_BUSY_TEXT));
                    // The caller gets the service's own figure, clamped to a day rather than to 3
                    // s, or none when the header is absent or unreadable.
                    busy.retry_after = retry_after(response->headers());
                    return std::unexpected(std::move(busy));
                }
                budget_left = false;
                wait(services, rate_limit_wait(response->headers()));
                continue;
            }
            // The budget is shared, so a 429 followed by a 503 is not repeated again; the 503
            // falls through to the error below.
            if (is_server_error(status) && budget_left) {
                budget_left = false;
                wait(services, SERVER_ERROR_WAIT);
                continue;
            }
            return std::unexpected(meta_error("server", service_status_text("TMDB", status)));
        }
    }
    // Reached only when every credential was answered with 401, since every other outcome returns
    // from inside the loop.
    return std::unexpected(meta_error("tmdb_auth", std::string(TMDB_KEY_REFUSED_TEXT)));
}

Result<Json, MetaError> cinemeta_get(const MetaServices& services, std::string_view path)
{
    net::HttpRequest request;
    request.url = services.cinemeta_origin + std::string(path);
    // Both kinds of repeat use the same counter, so there are at most two requests: a time-out
    // followed by a 503 ends in an error. The request does not change and is sent again as it is.
    for (int attempt = 0;; ++attempt) {
        const bool first = attempt == 0;
        auto response = cinemeta_client().send(request);
        if (!response) {
            // Other transport failures, such as a refused connection, are returned on the first
            // attempt.
            if (first && response.error().kind == net::NetErrorKind::Timeout)
                continue;
            return std::unexpected(network_error(response.error()));
        }
        const std::uint16_t status = response->status();
        if (response->is_success())
            return read_json_body(*response, "Cinemeta");
        if (status == 404)
            return std::unexpected(meta_error("not_found", std::string(NOT_ON_CINEMETA_TEXT)));
        if (is_server_error(status) && first) {
            wait(services, SERVER_ERROR_WAIT);
            continue;
        }
        // Takes a second 5xx and every remaining status, including 429, which gets no wait or
        // repeat here.
        return std::unexpected(meta_error("server", service_status_text("Cinemeta", status)));
    }
}

} // namespace vexa::meta
