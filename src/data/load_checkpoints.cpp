#include "data/load_checkpoints.h"

#include <map>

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

// The loads whose checkpoints are off, per writer, and the setting the first of them found. A
// guide import may overlap a playlist load: only the last to end restores the setting, or
// the first to end would turn automatic checkpoints back on under the other, and the other
// would then restore "off" for good. Reached only with that writer's lock held.
struct Held {
    int loads = 0;
    std::int64_t pages = 0;
};
std::map<const Writer*, Held>& held_checkpoints()
{
    static std::map<const Writer*, Held> s_held;
    return s_held;
}

} // namespace

Result<std::unique_ptr<LoadCheckpoints>, AppError> LoadCheckpoints::start(
    Writer& writer, const std::string& db_path)
{
    if (db_path.empty() || db_path == MEMORY_DATABASE_PATH)
        return std::unexpected(AppError::database("the database has no file"));
    auto connection = VEXA_TRY(open_writer_connection(db_path));
    const std::int64_t pages
        = VEXA_TRY(writer.with_lock([&writer](Connection& db) -> Result<std::int64_t, AppError> {
              Held& held = held_checkpoints()[&writer];
              if (held.loads == 0) {
                  held.pages = VEXA_TRY(query_int64(db, "PRAGMA wal_autocheckpoint"));
                  VEXA_TRY_VOID(db.execute_batch("PRAGMA wal_autocheckpoint = 0"));
              }
              ++held.loads;
              return held.pages;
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
    auto restored = m_writer.with_lock([&](Connection& db) -> Result<void, AppError> {
        Held& held = held_checkpoints()[&m_writer];
        if (--held.loads > 0)
            return {};
        held_checkpoints().erase(&m_writer);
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
