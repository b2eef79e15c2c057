// One SQLite connection, owned. Opened in SQLite's multi-thread mode (no internal mutex), so
// a connection belongs to one thread at a time: the writer's mutex or the one reading thread
// guards it. Move-only; closed in the destructor.
#pragma once

#include "data/app_error.h"
#include "util/expected.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

struct sqlite3;

namespace vexa::data {

enum class OpenMode {
    ReadWriteCreate, // the writer: read-write, created when missing
    ReadOnly, // a read: never creates the file
};

class Connection {
public:
    // Fails with a database error when SQLite cannot open the file, or when the path holds
    // a NUL byte (nothing is opened then).
    [[nodiscard]] static Result<Connection, AppError> open(std::string_view path, OpenMode mode);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs every statement of the text in order; rows they return are dropped.
    [[nodiscard]] Result<void, AppError> execute_batch(const std::string& sql);

    std::int64_t last_insert_rowid() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    // True between BEGIN and COMMIT/ROLLBACK.
    bool in_transaction() const;
    // SQLite's message for the last failure on this connection.
    std::string error_message() const;

    // The raw handle, still owned by this object.
    sqlite3* handle() const { return m_db; }
    // Gives up ownership; the caller closes the handle.
    sqlite3* release();

private:
    explicit Connection(sqlite3* db)
        : m_db(db)
    {
    }
    void close();

    sqlite3* m_db = nullptr;
};

} // namespace vexa::data
