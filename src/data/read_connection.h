// The handle one read works through: a fresh read-only connection of its own, or, for an
// in-memory database (which exists only inside the writer), the writer's held lock. Opened
// by the reading thread, used only there and released when the read ends. Never open one
// while holding the writer: read through the held writer instead.
#pragma once

#include "data/app_error.h"
#include "data/connection.h"
#include "data/writer.h"
#include "util/expected.h"

#include <expected>
#include <string_view>
#include <variant>

namespace vexa::data {

inline constexpr std::string_view MEMORY_DATABASE_PATH = ":memory:";

class ReadConnection {
public:
    explicit ReadConnection(Connection owned)
        : m_form(std::move(owned))
    {
    }
    explicit ReadConnection(WriterLock shared)
        : m_form(std::move(shared))
    {
    }

    Connection& connection();
    operator Connection&() { return connection(); }
    // True for the shared form (the writer's lock is held until this handle ends).
    bool shares_writer() const { return std::holds_alternative<WriterLock>(m_form); }

private:
    std::variant<Connection, WriterLock> m_form;
};

// Opens the read for db_path: read-only and never creating the file, with busy timeout
// 10 000 ms and foreign keys on. Fails with a database error when the file cannot be opened,
// a pragma fails, or the path holds a NUL byte.
[[nodiscard]] Result<ReadConnection, AppError> open_read_connection(
    std::string_view db_path, Writer& writer);

} // namespace vexa::data
