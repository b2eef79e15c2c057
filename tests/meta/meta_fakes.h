// What the metadata tests share: services pointed at the loopback fakes, with the retry
// waits recorded instead of slept.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "fakes/fake_tmdb.h"
#include "meta/meta_services.h"

namespace vexa::meta::testing {

struct RecordedWaits {
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;

    std::vector<std::chrono::milliseconds> taken()
    {
        std::lock_guard lock(mutex);
        return waits;
    }
};

inline MetaServices services_for(const std::string& tmdb_origin, const std::string& cinemeta_origin,
    const std::shared_ptr<RecordedWaits>& waits)
{
    MetaServices services;
    services.tmdb_api_origin = tmdb_origin;
    services.tmdb_image_origin = "https://img.test";
    services.cinemeta_origin = cinemeta_origin;
    services.default_tmdb_token = test::FakeTmdb::TOKEN;
    services.default_tmdb_api_key = test::FakeTmdb::API_KEY;
    services.wait = [waits](std::chrono::milliseconds duration) {
        std::lock_guard lock(waits->mutex);
        waits->waits.push_back(duration);
    };
    return services;
}

} // namespace vexa::meta::testing
