#include "data/load_checkpoints.h"

#include <fmt/format.h>

#include "data/library_database.h"
#include "data/read_connection.h"
#include "data/statement.h"
#include "data/writer.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/log.h"
#include "util/expected.h"

namespace vexa::data {
namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::data";

// PASSIVE never waits for readers or the writer: it copies what it can and leaves the rest
// for the next round.
Result<void, AppError> checkpoint(Connection& db)
{
    return db.execute_batch("PRAGMA wal_checkpoint(PASSIVE)");
}

} // namespace

Result<std::unique_ptr<LoadCheckpoints>, AppError> LoadCheckpoints::start(
    Writer& writer, const std::string& db_path)
{
    if (db_path.empty() || db_path == MEMORY_DATABASE_PATH)
        return std::unexpected(AppError::database("the database has no file"));
    auto connection = VEXA_TRY(open_writer_connection(db_path));
    const std::int64_t pages
        = VEXA_TRY(writer.with_lock([](Connection& db) -> Result<std::int64_t, AppError> {
              const std::int64_t current = VEXA_TRY(query_int64(db, "PRAGMA wal_autocheckpoint"));
              VEXA_TRY_VOID(db.execute_batch("PRAGMA wal_autocheckpoint = 0"));
              return current;
          }));
    return std::unique_ptr<LoadCheckpoints>(new LoadCheckpoints(writer, std::move(connection), pages));
}

LoadCheckpoints::LoadCheckpoints(Writer& writer, Connection connection, std::int64_t autocheckpoint_pages)
    : m_writer(writer)
    , m_connection(std::move(connection))
    , m_autocheckpoint_pages(autocheckpoint_pages)
    , m_thread([this] { diagnostics::run_guarded("checkpoint", [this] { run(); }); })
{
}

LoadCheckpoints::~LoadCheckpoints()
{
    m_stop.close();
    if (m_thread.joinable())
        m_thread.join();
    if (auto done = checkpoint(m_connection); !done)
        diagnostics::log_warn(LOG_TARGET, "checkpoint after a load failed: {}", app_error_text(done.error()));
    auto restored = m_writer.with_lock([&](Connection& db) {
        return db.execute_batch(fmt::format("PRAGMA wal_autocheckpoint = {}", m_autocheckpoint_pages));
    });
    if (!restored)
        diagnostics::log_warn(
            LOG_TARGET, "restoring automatic checkpoints failed: {}", app_error_text(restored.error()));
}

void LoadCheckpoints::run()
{
    while (true) {
        const auto received
            = m_stop.receive_until(std::chrono::steady_clock::now() + LOAD_CHECKPOINT_INTERVAL);
        if (received.status != util::ReceiveStatus::TimedOut)
            return;
        // A failed round is tried again at the next; the final one reports.
        (void)checkpoint(m_connection);
    }
}

} // namespace vexa::data
