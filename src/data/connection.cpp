#include "data/connection.h"
#include "util/expected.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <string>
#include <utility>

namespace vexa::data {

Result<Connection, AppError> Connection::open(std::string_view path, OpenMode mode)
{
    if (auto nul = path.find('\0'); nul != std::string_view::npos)
        return std::unexpected(
            AppError::database(fmt::format("nul byte found in provided data at position: {}", nul)));

    // 0x8006 for the writer, 0x8001 for a read: multi-thread mode, our own mutex guards.
    const int flags = mode == OpenMode::ReadWriteCreate
        ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX
        : SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    sqlite3* db = nullptr;
    const std::string path_text(path);
    const int rc = sqlite3_open_v2(path_text.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return std::unexpected(AppError::database(std::move(message)));
    }
    return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
{
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    if (this != &other) {
        close();
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

Connection::~Connection()
{
    close();
}

void Connection::close()
{
    if (m_db != nullptr) {
        // _v2 defers the close until stray statements are finalized instead of failing.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

sqlite3* Connection::release()
{
    return std::exchange(m_db, nullptr);
}

Result<void, AppError> Connection::execute_batch(const std::string& sql)
{
    char* raw_message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &raw_message);
    if (rc != SQLITE_OK) {
        std::string message = raw_message != nullptr ? raw_message : sqlite3_errstr(rc);
        sqlite3_free(raw_message);
        return std::unexpected(AppError::database(std::move(message)));
    }
    return {};
}

std::int64_t Connection::last_insert_rowid() const
{
    return sqlite3_last_insert_rowid(m_db);
}

std::int64_t Connection::changes() const
{
    return sqlite3_changes64(m_db);
}

bool Connection::in_transaction() const
{
    return m_db != nullptr && sqlite3_get_autocommit(m_db) == 0;
}

std::string Connection::error_message() const
{
    return m_db != nullptr ? sqlite3_errmsg(m_db) : "no connection";
}

} // namespace vexa::data
