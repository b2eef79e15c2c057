#include "commands/panic.h"

#include "diagnostics/crash_report.h"
#include "diagnostics/redact.h"

#include <fmt/format.h>

namespace vexa::commands {

std::string answer_panic(
    std::string_view subject, std::exception_ptr error, std::source_location where) noexcept
{
    try {
        std::string text = diagnostics::panic_text(error);
        diagnostics::report_panic(fmt::format("{}: {}", subject, text), where);
        // Messages of library exceptions may quote an address with its credentials.
        return fmt::format("{} panicked with message \"{}\"", subject, diagnostics::redact_secrets(text));
    } catch (...) {
        return "panicked";
    }
}

} // namespace vexa::commands
