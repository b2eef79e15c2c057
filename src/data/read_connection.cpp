#include "data/read_connection.h"
#include "util/expected.h"

namespace vexa::data {

ReadConnection& ReadConnection::operator=(ReadConnection&& other) noexcept
{
    if (this != &other) {
        give_back();
        m_form = std::move(other.m_form);
    }
    return *this;
}

ReadConnection::~ReadConnection()
{
    give_back();
}

void ReadConnection::give_back()
{
    auto* pooled = std::get_if<Pooled>(&m_form);
    // A moved-from handle owns nothing.
    if (pooled == nullptr || pooled->pool == nullptr || pooled->connection.handle() == nullptr)
        return;
    pooled->pool->give_back(pooled->path, pooled->file, std::move(pooled->connection));
}

Connection& ReadConnection::connection()
{
    if (auto* shared = std::get_if<WriterLock>(&m_form))
        return shared->connection();
    return std::get<Pooled>(m_form).connection;
}

Result<ReadConnection, AppError> open_read_connection(std::string_view db_path, Writer& writer)
{
    // An in-memory database lives only inside the writer's connection.
    if (db_path == MEMORY_DATABASE_PATH)
        return ReadConnection(writer.lock());

    const std::shared_ptr<ReadPool>& pool = writer.read_pool();
    // The file is named before it is opened: should another file take the name in between,
    // the connection is kept under the older name and so never handed out again.
    const auto file = file_id_of(db_path);
    if (!file)
        pool->clear();
    else if (auto kept = pool->take(db_path, *file))
        return ReadConnection(ReadConnection::Pooled { std::move(*kept), pool, std::string(db_path), *file });

    auto connection = Connection::open(db_path, OpenMode::ReadOnly);
    if (!connection)
        return std::unexpected(connection.error());
    // A failed pragma drops (closes) the new connection on the way out.
    if (auto configured = connection->execute_batch("PRAGMA busy_timeout = 10000; PRAGMA foreign_keys = ON;");
        !configured)
        return std::unexpected(configured.error());
    // Opened although nothing was there a moment ago: read once, never kept.
    if (!file)
        return ReadConnection(ReadConnection::Pooled { std::move(*connection), nullptr, {}, {} });
    return ReadConnection(ReadConnection::Pooled { std::move(*connection), pool, std::string(db_path), *file });
}

} // namespace vexa::data
