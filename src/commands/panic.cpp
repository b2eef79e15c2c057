#include "commands/panic.h"

#include <cstdio>
#include <fmt/format.h>

namespace vexa::commands {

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
    return fmt::format("{} panicked with message \"{}\"", subject, *message);
}

void report_escaped_panic(std::string_view subject, std::exception_ptr error) noexcept
{
    try {
        std::string text = panic_description(subject, error);
        std::fprintf(stderr, "%s\n", text.c_str());
    } catch (...) {
    }
}

} // namespace vexa::commands
