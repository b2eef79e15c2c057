/*
 * Finds a statement by its exact text and prepares it on a miss; map nodes never move, so pointers
 * already given out survive later inserts.
 */
#include "data/statement_cache.h"

namespace vexa::data {

Result<Statement*, AppError> StatementCache::get(std::string_view sql)
{
    if (auto found = m_statements.find(sql); found != m_statements.end()) {
        found->second.reset();
        return &found->second;
    }
    auto prepared = VEXA_TRY(Statement::prepare(*m_db, sql));
    return &m_statements.emplace(std::string(sql), std::move(prepared)).first->second;
}

} // namespace vexa::data
