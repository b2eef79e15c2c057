#include "data/read_connection.h"
#include "util/expected.h"

namespace vexa::data {

Connection& ReadConnection::connection()
{
    if (auto* shared = std::get_if<WriterLock>(&m_form))
        return shared->connection();
    return std::get<Connection>(m_form);
}

Result<ReadConnection, AppError> open_read_connection(std::string_view db_path, Writer& writer)
{
    // An in-memory database lives only inside the writer's connection.
    if (db_path == MEMORY_DATABASE_PATH)
        return ReadConnection(writer.lock());

    auto connection = Connection::open(db_path, OpenMode::ReadOnly);
    if (!connection)
        return std::unexpected(connection.error());
    // A failed pragma drops (closes) the new connection on the way out.
    if (auto configured = connection->execute_batch("PRAGMA busy_timeout = 10000; PRAGMA foreign_keys = ON;");
        !configured)
        return std::unexpected(configured.error());
    return ReadConnection(std::move(*connection));
}

} // namespace vexa::data
