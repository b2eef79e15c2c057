// Fuzz entry for command arguments as the bridge and vexa-dev serve receive them: outside
// text parsed with the depth bound, then read by the argument readers every command uses.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/args.h"
#include "commands/call.h"
#include "fuzz/coverage_hint.h"
#include "util/json_depth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vexa;
    auto parsed = util::parse_outside_json(std::string_view(reinterpret_cast<const char*>(data), size));
    vexa_fuzz_hint(parsed ? static_cast<unsigned>(parsed->type()) : 255);
    if (!parsed || !parsed->is_object())
        return 0;
    commands::Call call;
    call.name = "fuzz";
    call.args = std::move(*parsed);
    (void)call.args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const char* const keys[] = { "playlistId", "id", "name", "path", "query", "hiddenGroups", "limit" };
    for (unsigned k = 0; k < std::size(keys); ++k) {
        // Which readers take each key: one branch per key, reader and outcome.
        const bool taken[] = {
            commands::read_arg<std::int64_t>(call, keys[k]).has_value(),
            commands::read_arg<std::optional<std::int64_t>>(call, keys[k]).has_value(),
            commands::read_arg<std::string>(call, keys[k]).has_value(),
            commands::read_arg<std::optional<std::string>>(call, keys[k]).has_value(),
            commands::read_arg<std::vector<std::string>>(call, keys[k]).has_value(),
            commands::read_arg<bool>(call, keys[k]).has_value(),
            commands::read_arg<double>(call, keys[k]).has_value(),
        };
        for (unsigned r = 0; r < std::size(taken); ++r)
            vexa_fuzz_hint(16 + k * 16 + r * 2 + (taken[r] ? 1 : 0));
    }
    return 0;
}
