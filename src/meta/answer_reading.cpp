/*
 * Turns a wrong shape in parsed JSON into an absent value instead of an exception. The typed
 * member readers get a pointer from member() and test the type before they convert, because the
 * JSON library throws on a mismatch. at_pointer does the same for nested paths, and the remaining
 * functions read years, decimals and prefixes out of plain text.
 */
#include "meta/answer_reading.h"

#include <charconv>
#include <cmath>

#include "util/white_space.h"

namespace vexa::meta {

// The pointer leads into `value` and lives no longer than it does. A member that holds JSON null
// is found, so the result is not nullptr then.
const Json* member(const Json& value, std::string_view key)
{
    if (!value.is_object())
        return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& value, std::string_view key)
{
    const Json* found = member(value, key);
    if (found == nullptr || !found->is_string())
        return std::nullopt;
    const auto text = util::trim_white_space(found->get_ref<const std::string&>());
    if (text.empty())
        return std::nullopt;
    return std::string(text);
}

const Json& at_pointer(const Json& value, const char* pointer)
{
    // One shared null, so that a reference can be returned even when nothing is there.
    static const Json s_null;
    try {
        const Json::json_pointer path(pointer);
        return value.contains(path) ? value.at(path) : s_null;
    } catch (const Json::exception&) {
        // A pointer through a scalar or past the end of an array: nothing there.
        return s_null;
    }
}

std::optional<std::string> whole_string_at(const Json& value, const char* pointer)
{
    const Json& found = at_pointer(value, pointer);
    if (!found.is_string())
        return std::nullopt;
    return found.get<std::string>();
}

std::optional<std::int64_t> whole_number(const Json* value)
{
    if (value == nullptr)
        return std::nullopt;
    // is_number_integer is also true for unsigned numbers, hence the second test. The parser
    // stores integers without a minus sign as unsigned, so a parsed 5 takes the branch below and
    // -5 this one.
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        // 9223372036854775807 still fits; one more is absent rather than wrapped to a negative
        // number.
        if (number <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::optional<std::int64_t> whole_number_member(const Json& value, std::string_view key)
{
    return whole_number(member(value, key));
}

std::optional<std::uint64_t> id_member(const Json& value, std::string_view key)
{
    const Json* found = member(value, key);
    if (found == nullptr || !found->is_number_integer())
        return std::nullopt;
    if (found->is_number_unsigned())
        return found->get<std::uint64_t>();
    // A signed number can still be 0 or more when the JSON was built in code.
    const auto number = found->get<std::int64_t>();
    if (number < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(number);
}

std::optional<double> number_member(const Json& value, std::string_view key)
{
    const Json* found = member(value, key);
    if (found == nullptr || !found->is_number())
        return std::nullopt;
    return found->get<double>();
}

std::optional<std::uint16_t> year_of_text(std::string_view text)
{
    if (text.size() < 4)
        return std::nullopt;
    int year = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        year = year * 10 + (text[i] - '0');
    }
    if (year < 1900 || year > 2100)
        return std::nullopt;
    return static_cast<std::uint16_t>(year);
}

std::optional<double> positive_decimal(std::string_view text)
{
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops at the first character it cannot use, so "7.9/10" fails the end test. It
    // also accepts "inf" and "nan", which isfinite refuses.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number) || number <= 0.0)
        return std::nullopt;
    return number;
}

std::vector<std::string> name_list(const Json& value, std::string_view key)
{
    std::vector<std::string> names;
    const Json* array = member(value, key);
    if (array == nullptr || !array->is_array())
        return names;
    // Entries without a usable name are skipped, so positions in the result need not match those
    // in the array.
    for (const auto& entry : *array) {
        if (auto name = text_member(entry, "name"))
            names.push_back(std::move(*name));
    }
    return names;
}

std::string first_chars(std::string_view text, std::size_t n)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A character starts at every byte that is not a UTF-8 continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Cuts where character n + 1 starts, which keeps the last character whole: "éa" with n
            // = 1 is cut at byte 2, after both bytes of "é".
            if (count == n)
                return std::string(text.substr(0, i));
            ++count;
        }
    }
    return std::string(text);
}

} // namespace vexa::meta
