// The handle one read works through: a read-only connection, or, for an in-memory database
// (which exists only inside the writer), the writer's held lock. The connection is taken
// from the database's pool of idle ones (see read_pool.h) or opened afresh, used only by the
// reading thread while the handle lives, and given back to the pool when the read ends.
// Never open one while holding the writer: read through the held writer instead.
#pragma once

#include "data/app_error.h"
#include "data/connection.h"
#include "data/read_pool.h"
#include "data/writer.h"
#include "util/expected.h"

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace vexa::data {

inline constexpr std::string_view MEMORY_DATABASE_PATH = ":memory:";

class ReadConnection {
public:
    // A connection of the pool: given back when the handle ends.
    struct Pooled {
        Connection connection;
        std::shared_ptr<ReadPool> pool;
        std::string path;
        FileId file;
    };

    explicit ReadConnection(Pooled pooled)
        : m_form(std::move(pooled))
    {
    }
    explicit ReadConnection(WriterLock shared)
        : m_form(std::move(shared))
    {
    }
    ReadConnection(ReadConnection&&) noexcept = default;
    ReadConnection& operator=(ReadConnection&& other) noexcept;
    ReadConnection(const ReadConnection&) = delete;
    ReadConnection& operator=(const ReadConnection&) = delete;
    ~ReadConnection();

    Connection& connection();
    operator Connection&() { return connection(); }
    // True for the shared form (the writer's lock is held until this handle ends).
    bool shares_writer() const { return std::holds_alternative<WriterLock>(m_form); }

private:
    void give_back();

    std::variant<Pooled, WriterLock> m_form;
};

// Opens the read for db_path: read-only and never creating the file, with busy timeout
// 10 000 ms and foreign keys on. Fails with a database error when the file cannot be opened,
// a pragma fails, or the path holds a NUL byte.
[[nodiscard]] Result<ReadConnection, AppError> open_read_connection(
    std::string_view db_path, Writer& writer);

} // namespace vexa::data
