// The two clients of the catalogue services: tmdb_get for the TMDB API and cinemeta_get for
// Cinemeta, with their shared rules for retries, waits and error texts, and the TMDB
// credentials and locale every TMDB request carries. Blocking: call only from plain threads
// or the blocking pool. Nothing here logs; error texts never carry a credential.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "meta/meta_frame.h"
#include "meta/meta_services.h"
#include "net/net_error.h"

namespace vexa::meta {

struct TmdbCredential {
    enum class Kind { Bearer, ApiKey };
    Kind kind = Kind::ApiKey;
    std::string value;

    bool operator==(const TmdbCredential&) const = default;
};

struct TmdbAuth {
    std::vector<TmdbCredential> credentials; // tried in order
    std::string locale; // "en-US", "fr-FR", ...
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The user's key trimmed: a JWT-shaped key (starts "eyJ", exactly two dots) is a bearer
// token, any other an API key; no key, or a blank one, gives the deployment's token and
// then its API key (each only when configured).
TmdbAuth build_tmdb_auth(
    const MetaServices& services, const std::optional<std::string>& user_key, std::string locale);

// The locale of the page's language ("fr" → "fr-FR", anything unknown → "en-US").
std::string tmdb_locale_for_language(std::string_view language);

TmdbAuth tmdb_auth_for_language(const MetaServices& services, const MetaConfig& config);

// One TMDB GET: every credential in turn (401 → the next), one retry per credential shared
// by 429 (after retry-after, at most 3 s) and 5xx (after 600 ms), 404 never retried. The
// parsed JSON body or the MetaError the page shows.
Result<Json, MetaError> tmdb_get(const MetaServices& services, const std::vector<TmdbCredential>& credentials,
    std::string_view path, const QueryPairs& query);

// One Cinemeta GET of origin + path: one retry after a time-out (at once) or a 5xx (after 600 ms).
Result<Json, MetaError> cinemeta_get(const MetaServices& services, std::string_view path);

// Code "network" with the shared user text of the failure.
MetaError network_error(const net::NetError& error);

// image origin + "/t/p/" + size + path, the path as the service gives it.
std::string tmdb_image_url(const MetaServices& services, std::string_view size, std::string_view path);

} // namespace vexa::meta
