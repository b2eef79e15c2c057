// Masks credentials in any text that may leave the core: stream paths, credential query
// values, user:password in addresses and JSON web tokens all become "***". Every log
// message, crash report and network error text passes through it. Any thread may call it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexa::diagnostics {

// The redacted copy of the text.
std::string redact_secrets(std::string_view text);

// Redacts in place; returns false (and leaves the text untouched, uncopied) when nothing matched.
bool redact_secrets_in_place(std::string& text);

// The redacted text, or nothing (and no copy made) when no rule matched: for callers that
// hold a view and want to avoid a copy on the common path, such as the logger.
std::optional<std::string> redact_secrets_if_any(std::string_view text);

} // namespace vexa::diagnostics
