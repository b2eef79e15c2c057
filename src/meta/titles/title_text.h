// How titles are compared: the comparison form of a title (accents, case, punctuation, "&"
// and a leading "the" taken away), the similarity score the catalogue matching ranks
// candidates by, and the short language tag providers put in front of a name ("[EN] …",
// "|FR| …", "DE - …"). Pure functions of their arguments; any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vexa::meta {

// The comparison form: NFKD, marks dropped, full lower case, "&" as "and", every run of
// characters that are not letters or digits as one space (none at the start or end), and
// one leading "the " removed. Possibly empty.
std::string normalize_title(std::string_view title);

// Compatibility decomposition (NFKD), combining marks dropped, full lower case: the first
// steps of the comparison form, shared with the channel-name analysis.
std::string decomposed_lower(std::string_view title);

// The distinct words of a normalised title. The views point into `normalized`.
std::set<std::string_view> title_token_set(std::string_view normalized);

// 0 to 1: 1 for equal comparison forms, 0 when either is empty, else the larger of the word
// overlap (Jaccard) and, when one form contains the other as text, 0.75 × max(0.5, common
// words / words of the larger set).
double title_similarity(std::string_view a, std::string_view b);

// The provider's version tag in lower case ("[EN] The Movie" → "en", "4K-FR | Title" → "fr"):
// 2 to 4 ASCII capitals before the first closing bracket, ":", "|" or " - ".
std::optional<std::string> title_version_tag(std::string_view title);

} // namespace vexa::meta
