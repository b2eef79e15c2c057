// The library schema and its migration ladder: any stored version below 11 is brought to
// 11, step by step; 11 or higher is left as it is. Runs on the writer during setup, before
// the connection is shared, so nothing else touches the file in the meantime.
#pragma once

#include "data/app_error.h"
#include "data/connection.h"
#include "util/expected.h"

#include <expected>

namespace vexa::data {

// The version kept in PRAGMA user_version after the ladder.
inline constexpr int SCHEMA_VERSION = 11;

// Each step commits together with the version it reaches, so a failure part-way leaves the
// file at the last completed step and the next start resumes from there. Returns the error
// of the failed step.
[[nodiscard]] Result<void, AppError> migrate_schema(Connection& db);

// PRAGMA user_version.
[[nodiscard]] Result<int, AppError> read_schema_version(Connection& db);

} // namespace vexa::data
