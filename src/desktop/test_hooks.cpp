#include "desktop/test_hooks.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "commands/event_sink.h"
#include "diagnostics/log.h"

namespace vexa::desktop {

std::optional<std::string> test_script_from_environment()
{
    const char* path = std::getenv("VEXA_TEST_SCRIPT");
    if (path == nullptr || *path == '\0')
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

bool handle_test_call(commands::Call& call)
{
    using commands::Json;
    if (call.name == "__test_log") {
        diagnostics::log_info("vizuzidevadovizud_eri::desktop", "test: {}",
            call.args.value("message", Json("")).is_string() ? call.args.value("message", std::string())
                                                             : call.args.dump());
        call.answer->ok(Json(nullptr));
    } else if (call.name == "__test_sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(call.args.value("ms", 0)));
        call.answer->ok(Json(nullptr));
    } else if (call.name == "__test_emit") {
        if (call.context.events != nullptr)
            call.context.events->emit(
                call.args.value("name", std::string()), call.args.value("payload", Json()));
        call.answer->ok(Json(nullptr));
    } else {
        return false;
    }
    return true;
}

} // namespace vexa::desktop
