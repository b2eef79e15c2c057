// A core for the tests that runs none of its own background work (periodic checks, the sync
// engine, the device record at start-up, the recorder's workers): only what a test calls runs.
#pragma once

#include "app/core_setup.h"

namespace vexa::test {

inline app::CoreOptions quiet_core_options()
{
    return { .periodic_workers = app::PeriodicWorkers::Off,
        .sync_engine = app::SyncEngineRun::Off,
        .device_record_at_start = app::DeviceRecordAtStart::Off,
        .recorder_workers = app::RecorderWorkers::Off };
}

} // namespace vexa::test
