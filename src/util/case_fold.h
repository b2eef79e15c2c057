// Unicode case folding for searches, so that "росси" finds "Росси" as "news" finds "NEWS".
// Folding is the locale-independent full folding (so "ß" matches "SS"); it is meant for
// comparing texts, never for showing them. Pure; any thread may call these.
#pragma once

#include <string>
#include <string_view>

namespace vexa::util {

// The folded text. Bytes that are not valid UTF-8 are kept as they are.
std::string fold_case(std::string_view text);

// The same, written over `out` (its memory is reused: callers folding many texts keep one).
void fold_case_into(std::string_view text, std::string& out);

// True when the folded `text` holds `folded_needle`, which the caller folded once beforehand.
// `scratch` is working memory, as for fold_case_into. ASCII texts are compared in place.
bool folded_contains(std::string_view text, std::string_view folded_needle, std::string& scratch);

} // namespace vexa::util
