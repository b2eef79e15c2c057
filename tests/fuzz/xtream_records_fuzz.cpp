// Fuzz entry for the readers of Xtream answers: the first input byte picks a reader, the rest
// is the provider's body. The catalogue lists (live, movies, series) are read from the text by
// their streaming readers; categories, the account reply, series and movie details and the
// programme listing are parsed with the depth bound and read as the loads read them. Any
// crash, sanitizer report or broken invariant is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/coverage_hint.h"
#include "playlist/xtream_catalogue.h"
#include "playlist/xtream_load.h"
#include "util/json_depth.h"
#include "xtream/xtream_client.h"
#include "xtream/xtream_details.h"
#include "xtream/xtream_listings.h"

namespace {

using namespace vexa;

const xtream::XtreamCreds CREDS { "http://panel.test:8080", "user", "pass" };
const playlist::CategoryNames NAMES { { "1", "News" }, { "2", "Films" } };

// Every address a list row carries is built from the panel's prefix.
template <typename Rows> void check_rows(const Rows& rows, unsigned kind)
{
    for (const auto& row : rows) {
        if (!row.stream_url.starts_with(CREDS.server))
            std::abort();
    }
    vexa_fuzz_hint(kind * 16 + static_cast<unsigned>(std::min<std::size_t>(rows.size(), 15)));
}

void read_parsed(unsigned kind, std::string_view body)
{
    auto parsed = util::parse_outside_json(body);
    vexa_fuzz_hint(100 + kind * 2 + (parsed ? 1 : 0));
    if (!parsed)
        return;
    const nlohmann::json& value = *parsed;
    switch (kind) {
    case 3:
        vexa_fuzz_hint(
            120 + static_cast<unsigned>(std::min<std::size_t>(playlist::read_categories(value).size(), 15)));
        break;
    case 4:
        if (auto info = xtream::read_user_info(value)) {
            (void)xtream::check_account_status(*info, 1'700'000'000'000);
            (void)xtream::write_user_info_json(*info);
        }
        if (auto server = xtream::read_server_info(value); server && *server)
            (void)xtream::write_server_info_json(**server);
        break;
    case 5: {
        const auto series = xtream::read_series_info_reply(value);
        vexa_fuzz_hint(140 + static_cast<unsigned>(std::min<std::size_t>(series.episodes.size(), 15)));
        break;
    }
    case 6:
        (void)xtream::vod_info_json(xtream::read_vod_info_reply(value));
        break;
    default: {
        const auto entries = xtream::archived_listing(value, 1'700'000'000'000);
        for (std::size_t i = 1; i < entries.size(); ++i) {
            // Newest first.
            if (entries[i - 1].start < entries[i].start)
                std::abort();
        }
        vexa_fuzz_hint(160 + static_cast<unsigned>(std::min<std::size_t>(entries.size(), 15)));
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned kind = data[0] % 8;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (kind) {
    case 0:
        if (auto rows = playlist::read_live_streams(body, CREDS, NAMES))
            check_rows(*rows, 0);
        break;
    case 1:
        if (auto rows = playlist::read_vod_streams(body, CREDS, NAMES))
            check_rows(*rows, 1);
        break;
    case 2:
        if (auto rows = playlist::read_series_list(body, CREDS, NAMES))
            vexa_fuzz_hint(32 + static_cast<unsigned>(std::min<std::size_t>(rows->size(), 15)));
        break;
    default:
        read_parsed(kind, body);
        break;
    }
    return 0;
}
