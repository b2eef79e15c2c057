// The shared writer: the one read-write connection of the process behind one mutex. Its
// holders (AppState, the recorder, device sync, import threads) share it through a
// shared_ptr; the connection is reachable only through a WriterLock, which any thread may
// take. Hold the lock for one statement, one transaction or a few steps that must not
// interleave with another writer; never call out (events, I/O, waits) while holding it.
#pragma once

#include "data/connection.h"
#include "data/read_pool.h"

#include <memory>
#include <mutex>
#include <utility>

namespace vexa::data {

class Writer;

// Proof that the writer's mutex is held; gives its connection. Move-only; unlocks in the
// destructor. A holder that leaves a transaction open (it failed half-way) has it rolled
// back here, so the next holder always finds the connection usable.
class WriterLock {
public:
    WriterLock(WriterLock&& other) noexcept = default;
    WriterLock& operator=(WriterLock&& other) noexcept;
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;
    ~WriterLock();

    Connection& connection() { return *m_connection; }
    operator Connection&() { return *m_connection; }

private:
    friend class Writer;
    WriterLock(std::unique_lock<std::mutex> lock, Connection& connection)
        : m_lock(std::move(lock))
        , m_connection(&connection)
    {
    }
    void release();

    std::unique_lock<std::mutex> m_lock;
    Connection* m_connection = nullptr;
};

class Writer {
public:
    explicit Writer(Connection connection)
        : m_connection(std::move(connection))
    {
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Blocks until no other holder has the connection.
    [[nodiscard]] WriterLock lock() { return WriterLock(std::unique_lock(m_mutex), m_connection); }

    // The idle read connections of this database (see read_connection.h). Shared, so that a
    // read that outlives the writer can still give its connection back.
    const std::shared_ptr<ReadPool>& read_pool() const { return m_read_pool; }

    // Runs fn(Connection&) under the lock and returns what it returns.
    template <typename Fn> decltype(auto) with_lock(Fn&& fn)
    {
        WriterLock held = lock();
        return std::forward<Fn>(fn)(held.connection());
    }

private:
    std::mutex m_mutex;
    Connection m_connection; // inside m_mutex
    // After the connection, so that the kept reads close before the writer does.
    std::shared_ptr<ReadPool> m_read_pool = std::make_shared<ReadPool>();
};

} // namespace vexa::data
