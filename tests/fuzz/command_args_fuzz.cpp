// Fuzz entry for command arguments as the bridge and vexa-dev serve receive them: outside
// text parsed with the depth bound, then read by the argument readers every command uses.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/args.h"
#include "commands/call.h"
#include "util/json_depth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vexa;
    auto parsed = util::parse_outside_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed || !parsed->is_object())
        return 0;
    commands::Call call;
    call.name = "fuzz";
    call.args = std::move(*parsed);
    (void)call.args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (const char* key : { "playlistId", "id", "name", "path", "query", "hiddenGroups", "limit" }) {
        (void)commands::read_arg<std::int64_t>(call, key);
        (void)commands::read_arg<std::optional<std::int64_t>>(call, key);
        (void)commands::read_arg<std::string>(call, key);
        (void)commands::read_arg<std::optional<std::string>>(call, key);
        (void)commands::read_arg<std::vector<std::string>>(call, key);
        (void)commands::read_arg<bool>(call, key);
        (void)commands::read_arg<double>(call, key);
    }
    return 0;
}
