// Application-wide settings: table "settings", one JSON text per key. The store keeps any
// text it is given and never parses it. Each call works on the connection its caller
// supplies (a read connection, or the writer while the caller holds its lock) and takes no
// lock itself; store_setting must be given the writer.
#pragma once

#include "data/app_error.h"
#include "data/connection.h"
#include "util/expected.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::data {

// The stored JSON text, or none when the key has no row (a stored "null" is the text "null").
// A stored value that is not text is a database error.
[[nodiscard]] Result<std::optional<std::string>, AppError> load_setting(
    Connection& db, std::string_view key);

// Whether the key holds a secret: the built-in credentials of the outside services (TMDB's
// token and key, the subtitle service's key) and the subtitle account with its sealed
// password and token. The core reads them; settings_get never answers them.
bool is_secret_setting(std::string_view key);

// Inserts the key, or replaces its value; updated_at becomes now in Unix milliseconds.
[[nodiscard]] Result<void, AppError> store_setting(
    Connection& writer, std::string_view key, std::string_view value_json);

} // namespace vexa::data
