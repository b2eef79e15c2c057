// A helper of the records' JSON forms: an optional value is written as itself or as null.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace vexa::data {

template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

} // namespace vexa::data
