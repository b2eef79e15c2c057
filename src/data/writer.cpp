/*
 * Passes a held writer lock on or gives it up, ending any open transaction first.
 */
#include "data/writer.h"

namespace vexa::data {

WriterLock& WriterLock::operator=(WriterLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_lock = std::move(other.m_lock);
        m_connection = std::exchange(other.m_connection, nullptr);
    }
    return *this;
}

WriterLock::~WriterLock()
{
    release();
}

void WriterLock::release()
{
    // The rollback needs the mutex still held, so it precedes the unlock.
    if (m_lock.owns_lock() && m_connection != nullptr && m_connection->in_transaction())
        (void)m_connection->execute_batch("ROLLBACK");
    if (m_lock.owns_lock())
        m_lock.unlock();
    m_connection = nullptr;
}

} // namespace vexa::data
