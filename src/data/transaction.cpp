/*
 * Ties a SQLite transaction to an object's life. The object starts open, and either commit() or
 * the destructor ends it. When it was made on a Writer it also owns the lock, which goes only
 * after the destructor's body, so a rollback still runs under it.
 */
#include "data/transaction.h"
#include "util/expected.h"

#include <utility>

namespace vexa::data {

Result<Transaction, AppError> Transaction::begin(Writer& writer)
{
    WriterLock lock = writer.lock();
    Connection& connection = lock.connection();
    if (auto begun = connection.execute_batch("BEGIN DEFERRED"); !begun)
        return std::unexpected(begun.error());
    return Transaction(std::move(lock), connection);
}

Result<Transaction, AppError> Transaction::begin(Connection& connection)
{
    if (auto begun = connection.execute_batch("BEGIN DEFERRED"); !begun)
        return std::unexpected(begun.error());
    return Transaction(std::nullopt, connection);
}

// The source is marked closed, so its destructor doesn't roll back the transaction that now
// belongs to the new object.
Transaction::Transaction(Transaction&& other) noexcept
    : m_lock(std::move(other.m_lock))
    , m_connection(std::exchange(other.m_connection, nullptr))
    , m_open(std::exchange(other.m_open, false))
{
}

Transaction::~Transaction()
{
    if (m_open)
        rollback();
}

void Transaction::rollback()
{
    m_open = false;
    // SQLite may have rolled back by itself already (some errors do); ROLLBACK then has nothing to do.
    if (m_connection != nullptr && m_connection->in_transaction())
        (void)m_connection->execute_batch("ROLLBACK");
}

Result<void, AppError> Transaction::commit()
{
    if (!m_open || m_connection == nullptr)
        return std::unexpected(AppError::database("no transaction is active"));
    // A failed COMMIT can leave the transaction active in SQLite, so it is rolled back here. A
    // second commit() then reports that none is active.
    if (auto committed = m_connection->execute_batch("COMMIT"); !committed) {
        rollback();
        return std::unexpected(committed.error());
    }
    m_open = false;
    return {};
}

} // namespace vexa::data
