// Opening the library database vexa.db at start-up: create the folder, open the writer,
// apply its connection settings and migrate the schema. Called once, by setup, on the main
// thread; the result is shared by every holder of the writer for the life of the process.
#pragma once

#include "data/app_error.h"
#include "data/connection.h"
#include "data/writer.h"
#include "util/expected.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vexa::data {

inline constexpr std::string_view DATABASE_FILE_NAME = "vexa.db";

// The database path (read connections are opened on it) and the shared writer.
struct LibraryDatabase {
    std::string db_path;
    std::shared_ptr<Writer> writer;
};

// Why the database could not be opened: the path and the error.
struct OpenDatabaseError {
    std::string path;
    AppError error;
};

// "open database {path}: {error text}".
std::string open_database_error_text(const OpenDatabaseError& error);

// data_dir joined with vexa.db: the folder is created with its parents, the file opened (and
// created when missing), configured and migrated to the current schema version. Logs
// "database: {path}" on success. On failure the connection is closed again and the file
// keeps whatever the failing step had not yet changed.
[[nodiscard]] Result<LibraryDatabase, OpenDatabaseError> open_library_database(
    const std::filesystem::path& data_dir);

// Opens path as the writer would be opened: read-write and created when missing, the
// connection settings applied and the schema migrated. open_library_database uses it; tests
// and tools may open ":memory:" with it.
[[nodiscard]] Result<Connection, AppError> open_writer_connection(std::string_view path);

} // namespace vexa::data
