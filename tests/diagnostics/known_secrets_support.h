// For the tests of what the core knows as secrets (known_secrets.h): the text as masked, and a
// flood of new seen secrets after which whatever was forgotten is no longer masked.
#pragma once

#include <string>
#include <string_view>

#include "diagnostics/known_secrets.h"

namespace vexa::test {

// The text with the known secrets masked; the text itself when none occurs.
inline std::string masked_by_known_secrets(std::string_view text)
{
    auto masked = diagnostics::mask_known_secrets(text);
    return masked ? std::move(*masked) : std::string(text);
}

// Enough new secrets, seen, to push every seen one told before out and to rebuild every level
// of the matcher several times over: forgotten secrets may be masked until it is rebuilt.
inline void push_out_seen_secrets(std::string_view tag)
{
    for (std::size_t i = 0; i < 2 * diagnostics::MAX_SEEN_SECRETS; ++i)
        diagnostics::remember_secret(std::string(tag) + "-flood-" + std::to_string(i));
}

} // namespace vexa::test
