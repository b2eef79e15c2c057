#include "commands/panic.h"

#include "diagnostics/log.h"
#include "diagnostics/redact.h"

#include <fmt/format.h>

namespace vexa::commands {

namespace {
constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::commands";
}

std::optional<std::string> panic_message(std::exception_ptr error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text == nullptr ? std::nullopt : std::optional<std::string>(text);
    } catch (...) {
        return std::nullopt;
    }
}

std::string panic_description(std::string_view subject, std::exception_ptr error)
{
    auto message = panic_message(error);
    if (!message)
        return fmt::format("{} panicked", subject);
    // Messages of library exceptions may quote an address with its credentials.
    return fmt::format("{} panicked with message \"{}\"", subject, diagnostics::redact_secrets(*message));
}

void report_escaped_panic(std::string_view subject, std::exception_ptr error) noexcept
{
    try {
        diagnostics::log_error(LOG_TARGET, "commands: {}", panic_description(subject, error));
    } catch (...) {
        // Nothing is left to report with.
    }
}

} // namespace vexa::commands
