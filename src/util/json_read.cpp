/*
 * Turns a parsed JSON value into a C++ type or a text saying what was found and what was wanted.
 * The overloads test the stored JSON type first and the range second, so a wrong kind gives
 * "invalid type" and a number that doesn't fit gives "invalid value". Nothing is converted from
 * text: the string "5" is not read as a number.
 */
#include "util/json_read.h"
#include "util/expected.h"

#include <fmt/format.h>
#include <limits>

namespace vexa::util {

using nlohmann::json;

namespace {

constexpr std::string_view I64 = "a 64-bit signed integer";
constexpr std::string_view U32 = "an unsigned 32-bit integer";

// Writes compact JSON. The replace handler puts U+FFFD in place of invalid UTF-8, where the
// default one would throw while an error text is being built.
std::string dump_lossy(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

// Scalars are shown with their value, strings quoted and escaped by the dump. Arrays and objects
// are only named, which keeps their contents out of the message.
std::string describe_json_value(const json& value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "boolean " + dump_lossy(value);
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return "integer " + dump_lossy(value);
    case json::value_t::number_float:
        return "floating point " + dump_lossy(value);
    case json::value_t::string:
        return "string " + dump_lossy(value);
    case json::value_t::array:
        return "an array";
    case json::value_t::object:
        return "an object";
    case json::value_t::binary:
        return "binary data";
    case json::value_t::discarded:
        return "a discarded value";
    }
    return "a value";
}

std::string invalid_type(const json& found, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_value(const json& found, std::string_view expected)
{
    return fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected);
}

Result<std::int64_t, std::string> read_value(const json& value, std::type_identity<std::int64_t>)
{
    // is_number_integer() is true for unsigned numbers as well, hence the second test. The parser
    // stores non-negative integers as unsigned, so a parsed 5 takes the branch below and -5 this
    // one.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        // Checked before the cast: 9223372036854775807 passes, and one more is refused rather than
        // wrapping to a negative number.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(invalid_value(value, I64));
        return static_cast<std::int64_t>(number);
    }
    return std::unexpected(invalid_type(value, I64));
}

Result<std::uint32_t, std::string> read_value(const json& value, std::type_identity<std::uint32_t>)
{
    // Must precede the is_number_integer() test, which unsigned numbers pass too. A float such as
    // 5.0 matches neither and is an invalid type.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(invalid_value(value, U32));
        return static_cast<std::uint32_t>(number);
    }
    if (value.is_number_integer()) {
        // JSON built in code holds small positive numbers as signed integers.
        auto number = value.get<std::int64_t>();
        // Compared as 64-bit signed, so -1 is caught here and not cast to 4294967295.
        if (number < 0 || number > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(invalid_value(value, U32));
        return static_cast<std::uint32_t>(number);
    }
    return std::unexpected(invalid_type(value, U32));
}

Result<double, std::string> read_value(const json& value, std::type_identity<double>)
{
    // Integers are taken too, so 5 reads as 5.0; those beyond 2^53 may be rounded.
    if (value.is_number())
        return value.get<double>();
    return std::unexpected(invalid_type(value, "a number"));
}

Result<bool, std::string> read_value(const json& value, std::type_identity<bool>)
{
    if (value.is_boolean())
        return value.get<bool>();
    return std::unexpected(invalid_type(value, "a boolean"));
}

Result<std::string, std::string> read_value(const json& value, std::type_identity<std::string>)
{
    if (value.is_string())
        return value.get<std::string>();
    return std::unexpected(invalid_type(value, "a string"));
}

// Never reports a mismatch; the result is a deep copy, independent of the source value.
Result<json, std::string> read_value(const json& value, std::type_identity<json>)
{
    return value;
}

// Looks at the type alone; missing or badly typed fields show up when they are read.
Result<void, std::string> expect_object(const json& value, std::string_view what)
{
    if (value.is_object())
        return {};
    return std::unexpected(invalid_type(value, fmt::format("a {} object", what)));
}

std::string unknown_variant(std::string_view found, std::span<const std::string_view> names)
{
    std::string expected;
    for (auto name : names) {
        // Empty only before the first name, as every entry adds at least its backticks.
        if (!expected.empty())
            expected += ", ";
        expected += fmt::format("`{}`", name);
    }
    return fmt::format("unknown variant `{}`, expected one of {}", found, expected);
}

} // namespace vexa::util
