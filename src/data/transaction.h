// A deferred transaction: "BEGIN DEFERRED" when made, "COMMIT" on commit(), "ROLLBACK" when it
// ends uncommitted or the commit fails. Made on the writer it holds the writer's lock from
// before BEGIN until after COMMIT or ROLLBACK. Move-only; used by one thread.
#pragma once

#include "data/app_error.h"
#include "data/writer.h"
#include "util/expected.h"

#include <expected>
#include <optional>

namespace vexa::data {

class Transaction {
public:
    // Takes the writer's lock and keeps it for the transaction's life.
    [[nodiscard]] static Result<Transaction, AppError> begin(Writer& writer);
    // On a connection the caller already holds alone (a WriterLock, a read connection, or the
    // writer while setup still owns it). The caller keeps it alive until the transaction ends.
    [[nodiscard]] static Result<Transaction, AppError> begin(Connection& connection);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    Connection& connection() { return *m_connection; }
    operator Connection&() { return *m_connection; }

    // A failed COMMIT is rolled back and its error returned. Either way the transaction has ended.
    [[nodiscard]] Result<void, AppError> commit();

private:
    Transaction(std::optional<WriterLock> lock, Connection& connection)
        : m_lock(std::move(lock))
        , m_connection(&connection)
    {
    }
    void rollback();

    std::optional<WriterLock> m_lock;
    Connection* m_connection = nullptr;
    bool m_open = true;
};

} // namespace vexa::data
