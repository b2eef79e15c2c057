// Reading one JSON value as a typed value, with the reader's own description of a
// mismatch ("invalid type: string "5", expected a 64-bit signed integer"). Argument reading
// and every record's reader build on it. Pure functions; any thread.
//
// A record or an enumerated kind becomes readable by declaring, in its own namespace,
//     Result<T, std::string> read_value(const nlohmann::json&, std::type_identity<T>);
// which argument reading then finds by its type. Records read their fields with
// read_field / read_field_or; enumerated kinds use read_enum.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/expected.h"
#include "util/is_optional.h"

namespace vexa::util {

// "string "5"", "integer -1", "floating point 5.0", "boolean true", "null", "an array", "an object".
std::string describe_json_value(const nlohmann::json& value);

// "invalid type: {found}, expected {expected}".
std::string invalid_type(const nlohmann::json& found, std::string_view expected);

// "invalid value: {found}, expected {expected}" (right type, out of range).
std::string invalid_value(const nlohmann::json& found, std::string_view expected);

Result<std::int64_t, std::string> read_value(
    const nlohmann::json& value, std::type_identity<std::int64_t>);
Result<std::uint32_t, std::string> read_value(
    const nlohmann::json& value, std::type_identity<std::uint32_t>);
Result<double, std::string> read_value(const nlohmann::json& value, std::type_identity<double>);
Result<bool, std::string> read_value(const nlohmann::json& value, std::type_identity<bool>);
Result<std::string, std::string> read_value(
    const nlohmann::json& value, std::type_identity<std::string>);
// Any value, null included.
Result<nlohmann::json, std::string> read_value(
    const nlohmann::json& value, std::type_identity<nlohmann::json>);

// Null reads as nullopt.
template <typename T>
Result<std::optional<T>, std::string> read_value(
    const nlohmann::json& value, std::type_identity<std::optional<T>>);

// Every element must be of the kind.
template <typename T>
Result<std::vector<T>, std::string> read_value(
    const nlohmann::json& value, std::type_identity<std::vector<T>>);

template <typename T> Result<T, std::string> read_json(const nlohmann::json& value)
{
    return read_value(value, std::type_identity<T> {});
}

template <typename T>
Result<std::optional<T>, std::string> read_value(
    const nlohmann::json& value, std::type_identity<std::optional<T>>)
{
    if (value.is_null())
        return std::optional<T>();
    auto read = read_json<T>(value);
    if (!read)
        return std::unexpected(std::move(read.error()));
    return std::optional<T>(std::move(*read));
}

template <typename T>
Result<std::vector<T>, std::string> read_value(
    const nlohmann::json& value, std::type_identity<std::vector<T>>)
{
    if (!value.is_array())
        return std::unexpected(invalid_type(value, "an array"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto read = read_json<T>(element);
        if (!read)
            return std::unexpected(std::move(read.error()));
        out.push_back(std::move(*read));
    }
    return out;
}

// Records. A record is read from an object; `what` names it in the mismatch text
// ("expected a ChannelQuery object").
Result<void, std::string> expect_object(const nlohmann::json& value, std::string_view what);

// A required field: "missing field `name`" when absent; an optional one (std::optional<T>)
// is nullopt when absent or null. Keys the record does not know are
// never looked at.
template <typename T>
Result<T, std::string> read_field(const nlohmann::json& object, std::string_view field)
{
    auto it = object.find(field);
    if (it == object.end()) {
        if constexpr (IS_OPTIONAL<T>)
            return T();
        else
            return std::unexpected("missing field `" + std::string(field) + "`");
    }
    return read_json<T>(*it);
}

// A field with a default: absent gives the default; present (null included) must read as T.
template <typename T>
Result<T, std::string> read_field_or(const nlohmann::json& object, std::string_view field, T fallback)
{
    auto it = object.find(field);
    if (it == object.end())
        return fallback;
    return read_json<T>(*it);
}

// An enumerated kind, read as a text that must be one of the names exactly:
// "unknown variant `Foo`, expected one of `LIVE`, `VOD`, `SERIES`".
template <typename E> struct EnumName {
    std::string_view name;
    E value;
};

std::string unknown_variant(std::string_view found, std::span<const std::string_view> names);

template <typename E>
Result<E, std::string> read_enum(const nlohmann::json& value, std::span<const EnumName<E>> names)
{
    if (!value.is_string())
        return std::unexpected(invalid_type(value, "a string"));
    const auto& text = value.get_ref<const std::string&>();
    for (const auto& entry : names) {
        if (entry.name == text)
            return entry.value;
    }
    std::vector<std::string_view> all;
    for (const auto& entry : names)
        all.push_back(entry.name);
    return std::unexpected(unknown_variant(text, all));
}

} // namespace vexa::util

namespace vexa::util {

// An enumerated kind that also accepts the one-key object form {"NAME": null}:
// "invalid value: an object, expected map with a single key" for none or several keys,
// "invalid type: ..., expected unit variant" for a value other than null, and
// "invalid type: ..., expected string or map" for any other JSON type.
template <typename E>
Result<E, std::string> read_enum_or_unit_map(const nlohmann::json& value, std::span<const EnumName<E>> names)
{
    if (value.is_string())
        return read_enum(value, names);
    if (!value.is_object())
        return std::unexpected(invalid_type(value, "string or map"));
    if (value.size() != 1)
        return std::unexpected(invalid_value(value, "map with a single key"));
    auto member = value.begin();
    auto kind = read_enum(nlohmann::json(member.key()), names);
    if (!kind)
        return kind;
    if (!member.value().is_null())
        return std::unexpected(invalid_type(member.value(), "unit variant"));
    return kind;
}

} // namespace vexa::util
