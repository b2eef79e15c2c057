// Tolerant readers of the catalogue services' answers, shared by the card, season and
// details readers: a member of the wrong JSON type counts as missing, a text is trimmed of
// Unicode white space and counts as missing when empty. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexa::meta {

using Json = nlohmann::json;

// The member when `value` is an object that has it, else null.
const Json* member(const Json& value, std::string_view key);

// A string member, trimmed; absent when missing, not a string or blank.
std::optional<std::string> text_member(const Json& value, std::string_view key);

// The value at a JSON pointer such as "/images/logos", or null when nothing is there.
const Json& at_pointer(const Json& value, const char* pointer);

// The string at a JSON pointer, untrimmed ("" still counts as present).
std::optional<std::string> whole_string_at(const Json& value, const char* pointer);

// A JSON integer that fits a signed 64-bit number (floats never count).
std::optional<std::int64_t> whole_number(const Json* value);
std::optional<std::int64_t> whole_number_member(const Json& value, std::string_view key);

// A JSON integer of 0 or more (a TMDB id).
std::optional<std::uint64_t> id_member(const Json& value, std::string_view key);

// Any JSON number as a float.
std::optional<double> number_member(const Json& value, std::string_view key);

// The year of a text whose first four characters are ASCII digits, counted only from 1900 to
// 2100: "2019-05-01", "2019–2021" and "2019abc" give 2019; "19", "20x9" and "1899" none.
std::optional<std::uint16_t> year_of_text(std::string_view text);

// A decimal number written as text ("7.9"); absent unless it reads whole and is above 0.
std::optional<double> positive_decimal(std::string_view text);

// The names of an array of objects with a text member `name`, in order.
std::vector<std::string> name_list(const Json& value, std::string_view key);

// The first n characters (not bytes) of a text, or all of it.
std::string first_chars(std::string_view text, std::size_t n);

// The value, or JSON null: how the records sent to the page write an absent field.
template <typename T> nlohmann::ordered_json or_null(const std::optional<T>& value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

} // namespace vexa::meta
