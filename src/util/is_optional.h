// Whether a type is a std::optional: readers and binders treat an optional as "null or a value".
#pragma once

#include <optional>

namespace vexa::util {

template <typename T> inline constexpr bool IS_OPTIONAL = false;
template <typename T> inline constexpr bool IS_OPTIONAL<std::optional<T>> = true;

} // namespace vexa::util
