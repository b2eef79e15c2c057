#include "data/connection.h"

#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "util/case_fold.h"
#include "util/expected.h"

namespace vexa::data {
namespace {

// fold_case_contains(text, folded): whether the text, its case folded for every script, holds
// `folded` (folded by the caller once). SQLite's own LIKE and lower() know only ASCII letters.
// A NULL on either side holds nothing.
void fold_case_contains_function(sqlite3_context* context, int, sqlite3_value** args)
{
    if (sqlite3_value_type(args[0]) == SQLITE_NULL || sqlite3_value_type(args[1]) == SQLITE_NULL) {
        sqlite3_result_int(context, 0);
        return;
    }
    // Texts are read before their sizes, as SQLite asks. An empty blob comes without a buffer.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    const auto text_size = static_cast<std::size_t>(sqlite3_value_bytes(args[0]));
    const auto* needle = reinterpret_cast<const char*>(sqlite3_value_text(args[1]));
    const auto needle_size = static_cast<std::size_t>(sqlite3_value_bytes(args[1]));
    // One scratch buffer per thread: a search folds every row it reads.
    thread_local std::string scratch;
    const bool found = util::folded_contains(text != nullptr ? std::string_view(text, text_size) : "",
        needle != nullptr ? std::string_view(needle, needle_size) : "", scratch);
    sqlite3_result_int(context, found ? 1 : 0);
}

// SQLite counts every allocation it makes in process-wide figures kept under one mutex, so
// each of the writer's many small allocations and frees takes and gives back that lock.
// Nothing here reads those figures (no heap limit, no memory status), so the counting is
// turned off. It can only be changed before SQLite starts, that is before the first
// connection of the process; later it is refused, which leaves the counting on and harms
// nothing else.
void stop_counting_allocations()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

} // namespace

Result<Connection, AppError> Connection::open(std::string_view path, OpenMode mode)
{
    if (auto nul = path.find('\0'); nul != std::string_view::npos)
        return std::unexpected(
            AppError::database(fmt::format("nul byte found in provided data at position: {}", nul)));

    // 0x8006 for the writer, 0x8001 for a read: multi-thread mode, our own mutex guards.
    const int flags = mode == OpenMode::ReadWriteCreate
        ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX
        : SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    stop_counting_allocations();
    sqlite3* db = nullptr;
    const std::string path_text(path);
    const int rc = sqlite3_open_v2(path_text.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return std::unexpected(AppError::database(std::move(message)));
    }
    // Every connection, the writer's and each read, knows the functions the statements use.
    const int registered = sqlite3_create_function_v2(db, "fold_case_contains", 2,
        SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, fold_case_contains_function, nullptr,
        nullptr, nullptr);
    if (registered != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db);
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
