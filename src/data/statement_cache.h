// Prepared statements of one connection kept by their SQL text, so that work repeating a few
// statements many times (a page of pulled sync records) parses each of them once. Used only
// by the thread that holds the connection, and dropped (or cleared) before that hold ends:
// the connection has no mutex of its own. Move-only.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "data/app_error.h"
#include "data/statement.h"
#include "util/expected.h"

namespace vexa::data {

class Connection;

class StatementCache {
public:
    explicit StatementCache(Connection& db)
        : m_db(&db)
    {
    }

    // The statement of this text, prepared on first use, reset and with its parameters cleared.
    // The pointer stays valid until clear() or the cache's end; a failed prepare is not kept.
    [[nodiscard]] Result<Statement*, AppError> get(std::string_view sql);

    Connection& connection() { return *m_db; }

    // Finalizes every statement.
    void clear() { m_statements.clear(); }

private:
    Connection* m_db;
    std::map<std::string, Statement, std::less<>> m_statements;
};

} // namespace vexa::data
