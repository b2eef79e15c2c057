// Known secrets in the texts of a JSON value (events, property answers): the same masking as
// every log line gets. Header-only, for both of nlohmann's JSON types. Any thread.
#pragma once

#include <string>

#include "diagnostics/known_secrets.h"

namespace vexa::diagnostics {

// Whether any text of the value, object keys aside, holds a known secret.
template <typename Json> bool holds_known_secret(const Json& value)
{
    if (value.is_string())
        return mask_known_secrets(value.template get_ref<const std::string&>()).has_value();
    if (value.is_structured()) {
        for (const auto& item : value)
            if (holds_known_secret(item))
                return true;
    }
    return false;
}

// Masks them in place; returns whether any was masked.
template <typename Json> bool mask_known_secrets_in(Json& value)
{
    if (value.is_string()) {
        auto& text = value.template get_ref<std::string&>();
        auto masked = mask_known_secrets(text);
        if (!masked)
            return false;
        text = std::move(*masked);
        return true;
    }
    bool any = false;
    if (value.is_structured()) {
        for (auto& item : value)
            any = mask_known_secrets_in(item) || any;
    }
    return any;
}

} // namespace vexa::diagnostics
