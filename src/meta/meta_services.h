// Where the metadata services live and what the program identifies with when the user gives
// no TMDB key of their own. All of it is configuration: the values below are the defaults,
// and each can be replaced by a setting of the same name in the "settings" table (a JSON
// string), which is how tests and test builds point the program at loopback fakes. The
// built-in TMDB credentials are never logged or put in a text. Any thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "data/app_state.h"

namespace vexa::meta {

// Waits between retries; tests replace it to record the waits instead of sleeping.
using RetryWait = std::function<void(std::chrono::milliseconds)>;

struct MetaServices {
    // A TMDB request for path P goes to this origin + "/3" + P.
    std::string tmdb_api_origin = "https://api.themoviedb.org";
    // An image address is this origin + "/t/p/" + size word + path.
    std::string tmdb_image_origin = "https://image.tmdb.org";
    // A Cinemeta request for path P goes to this origin + P.
    std::string cinemeta_origin = "https://v3-cinemeta.strem.io";
    // The credentials used when the user's key is absent or blank, token first. The
    // deployment supplies them through settings; with neither, TMDB requests fail with
    // "tmdb_no_key" without being sent. Never answered by settings_get.
    std::string default_tmdb_token;
    std::string default_tmdb_api_key;
    RetryWait wait = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
};

// The setting keys, each holding a JSON string.
inline constexpr std::string_view TMDB_API_ORIGIN_SETTING = "tmdb_api_origin";
inline constexpr std::string_view TMDB_IMAGE_ORIGIN_SETTING = "tmdb_image_origin";
inline constexpr std::string_view CINEMETA_ORIGIN_SETTING = "cinemeta_origin";
inline constexpr std::string_view DEFAULT_TMDB_TOKEN_SETTING = "default_tmdb_token";
inline constexpr std::string_view DEFAULT_TMDB_API_KEY_SETTING = "default_tmdb_api_key";

// The defaults with every stored setting applied. A setting that is missing, unreadable or
// not a non-empty JSON string leaves the default; a database that cannot be opened leaves all.
MetaServices load_meta_services(const data::AppState& st);

// What a metadata loader works with: the library database (for the cache) and the services.
struct MetaContext {
    const data::AppState& st;
    MetaServices services;
};

} // namespace vexa::meta
