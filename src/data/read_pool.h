// The idle read-only connections of one database, kept for the next read. Opening a
// connection and parsing the schema at its first statement cost more than most reads
// themselves, so a read gives its connection back here when it ends. A connection is kept
// only when it holds nothing between uses: no transaction and no statement, so no read
// snapshot stays open and every later statement starts from the newest commit (SQLite
// notices a schema changed by another connection on its own). A connection is handed out
// again only while the path still names the file it was opened on, so a database file
// deleted or replaced behind the pool is opened afresh. Any thread; its own mutex.
#pragma once

#include "data/connection.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace vexa::data {

// Idle connections kept per database; reads beyond these open and close their own.
inline constexpr std::size_t READ_POOL_SIZE = 4;

// Which file a path names: device and inode.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// None when nothing is there (or the path holds a NUL byte).
std::optional<FileId> file_id_of(std::string_view path);

class ReadPool {
public:
    // An idle connection opened on the file that path names now, when one is kept.
    std::optional<Connection> take(std::string_view path, const FileId& file);
    // Keeps the connection, opened on `file` at `path`, for the next read, or closes it
    // (something is still open on it, or enough are kept already).
    void give_back(std::string_view path, const FileId& file, Connection connection);
    // Closes every kept connection (their file is gone).
    void clear();

private:
    std::mutex m_mutex;
    // inside m_mutex: the path and file the idle connections were opened on
    std::string m_path;
    FileId m_file;
    std::vector<Connection> m_idle;
};

} // namespace vexa::data
