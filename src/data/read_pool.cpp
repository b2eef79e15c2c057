#include "data/read_pool.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <utility>

namespace vexa::data {

std::optional<FileId> file_id_of(std::string_view path)
{
    // A path with a NUL byte names no file here; its open fails with SQLite's own text.
    if (path.find('\0') != std::string_view::npos)
        return std::nullopt;
    struct stat status {};
    if (::stat(std::string(path).c_str(), &status) != 0)
        return std::nullopt;
    return FileId { status.st_dev, status.st_ino };
}

std::optional<Connection> ReadPool::take(std::string_view path, const FileId& file)
{
    std::vector<Connection> stale;
    std::lock_guard lock(m_mutex);
    if (m_idle.empty() || path != m_path)
        return std::nullopt;
    if (file != m_file) {
        // Another file took the name: the kept connections read the old one. They close
        // when `stale` goes, after the lock.
        stale = std::exchange(m_idle, {});
        return std::nullopt;
    }
    Connection connection = std::move(m_idle.back());
    m_idle.pop_back();
    return connection;
}

void ReadPool::clear()
{
    std::vector<Connection> stale;
    std::lock_guard lock(m_mutex);
    stale = std::exchange(m_idle, {});
}

void ReadPool::give_back(std::string_view path, const FileId& file, Connection connection)
{
    sqlite3* db = connection.handle();
    // A statement left behind or an open transaction would hold a read snapshot until the
    // next use: such a connection is closed, as every read's connection once was.
    if (db == nullptr || sqlite3_get_autocommit(db) == 0 || sqlite3_next_stmt(db, nullptr) != nullptr)
        return;
    std::lock_guard lock(m_mutex);
    if (path != m_path || file != m_file) {
        // One database per pool; a read of another path (or of a new file at the path) takes
        // the place of what was kept.
        m_idle.clear();
        m_path = std::string(path);
        m_file = file;
    }
    if (m_idle.size() < READ_POOL_SIZE)
        m_idle.push_back(std::move(connection));
}

} // namespace vexa::data
