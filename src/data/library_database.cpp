#include "data/library_database.h"

#include "data/schema.h"
#include "diagnostics/log.h"
#include "util/expected.h"
#include "util/folders.h"

#include <fmt/format.h>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa::data {
namespace {

// Applied to the writer once, right after opening. Write-ahead logging lets read-only
// connections read while the writer writes.
constexpr const char* WRITER_SETTINGS = "PRAGMA journal_mode = WAL;\n"
                                        "         PRAGMA synchronous = NORMAL;\n"
                                        "         PRAGMA foreign_keys = ON;\n"
                                        "         PRAGMA temp_store = MEMORY;\n"
                                        "         PRAGMA cache_size = -65536;\n"
                                        "         PRAGMA busy_timeout = 10000;";

} // namespace

std::string open_database_error_text(const OpenDatabaseError& error)
{
    return fmt::format("open database {}: {}", error.path, app_error_text(error.error));
}

Result<Connection, AppError> open_writer_connection(std::string_view path)
{
    auto connection = Connection::open(path, OpenMode::ReadWriteCreate);
    if (!connection)
        return std::unexpected(connection.error());
    if (auto configured = connection->execute_batch(WRITER_SETTINGS); !configured)
        return std::unexpected(configured.error());
    if (auto migrated = migrate_schema(*connection); !migrated)
        return std::unexpected(migrated.error());
    return std::move(*connection);
}

Result<LibraryDatabase, OpenDatabaseError> open_library_database(const std::filesystem::path& data_dir)
{
    const std::filesystem::path path = data_dir / DATABASE_FILE_NAME;
    const std::string path_text = path.string();

    if (auto created = util::create_private_dir(path.parent_path()); !created)
        return std::unexpected(OpenDatabaseError { path_text, AppError::io(created.error()) });

    // SQLite would create the file readable by all, and its -wal and -shm files take the
    // file's mode; the library holds credentials, so the file is made (or kept) private first.
    if (const int fd = ::open(path_text.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) {
        (void)::fchmod(fd, 0600);
        ::close(fd);
    }
    auto connection = open_writer_connection(path_text);
    if (!connection)
        return std::unexpected(OpenDatabaseError { path_text, connection.error() });

    diagnostics::log_info(diagnostics::LOG_ROOT, "database: {}", path_text);
    return LibraryDatabase { path_text, std::make_shared<Writer>(std::move(*connection)) };
}

} // namespace vexa::data
