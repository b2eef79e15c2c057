/*
 * Builds a provider's player_api.php, guide and stream addresses from the credentials, fetches
 * JSON replies and turns their loosely typed fields into account and server records. A login goes
 * from xtream_authenticate through read_auth_response to the two record readers, which share
 * each_field and the lenient field functions. login_rejected and check_account_status then judge
 * such records, and xtream_api_get applies the latter when an account record arrives in place of
 * data. The write functions use the readers' key tables, so key order, reader and writer must
 * change together.
 */
#include "xtream/xtream_client.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <span>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "net/http_get_text.h"
#include "util/json_text.h"
#include "util/string_list_json.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace vexa::xtream {
namespace {

using Json = nlohmann::json;

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
// The most of a provider's account status a refusal text quotes.
constexpr std::size_t MAX_SHOWN_STATUS_CHARS = 40;

// Casting a double outside the target's range is undefined behaviour, so NaN becomes 0 and the
// rest is clamped before the cast. The bound is 2^63, which a double holds exactly while I64_MAX
// it cannot; hence ">=" above but "<" below, where -2^63 is itself a valid result. 3.9 gives 3 and
// -3.9 gives -3.
std::int64_t truncate_clamped(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775808.0)
        return I64_MAX;
    if (value < -9223372036854775808.0)
        return I64_MIN;
    return static_cast<std::int64_t>(value);
}

std::int64_t clamp_unsigned(std::uint64_t value)
{
    return value > static_cast<std::uint64_t>(I64_MAX) ? I64_MAX : static_cast<std::int64_t>(value);
}

// A floating-point text as providers write it: decimal, exponent, "inf", "infinity" and
// "nan" in any case, with an optional sign. Hexadecimal forms are not numbers here.
std::optional<double> parse_float_text(std::string_view text)
{
    bool negative = false;
    // from_chars accepts a leading "-" but no "+", so the sign is taken off here and put back at
    // the end.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A second sign is refused here, as from_chars would take the "-" of "+-5" for its own.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be used up: "0x10" stops after its 0 and is refused. A value beyond a
    // double's range, such as "1e999", is an error too, while "inf" parses.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return negative ? -value : value;
}

// Blank text and the exact word "null" count as absent. Trimming comes first, so " null " is
// absent as well, but "NULL" is kept.
std::optional<std::string> trimmed_text(std::string_view text)
{
    const std::string_view trimmed = util::trim_white_space(text);
    if (trimmed.empty() || trimmed == "null")
        return std::nullopt;
    return std::string(trimmed);
}

// Compact JSON with invalid UTF-8 replaced rather than throwing.
std::string compact(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Works byte by byte and keeps only the unreserved URL characters, so "é" (C3 A9) becomes
// "%C3%A9". As "/", "&" and "%" are escaped too, a user name or password stays within its own path
// segment or query value.
void append_percent_encoded(std::string& out, std::string_view text)
{
    constexpr char HEX[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 0x0F]);
        }
    }
}

// The opening of a stored record: "{" and its leading text fields under their keys, absent
// ones as null; the caller writes the rest and the closing brace.
std::string open_text_record(
    std::span<const std::string_view> keys, std::initializer_list<const std::optional<std::string>*> texts)
{
    std::string out = "{";
    // Keys and texts are paired by position: the texts must follow the order of the key table and
    // be no more than it holds. Keys beyond the last text are not written.
    std::size_t i = 0;
    for (const std::optional<std::string>* text : texts) {
        if (i > 0)
            out += ',';
        (void)util::append_json_string(out, keys[i++]);
        out += ':';
        if (*text)
            (void)util::append_json_string(out, **text);
        else
            out += "null";
    }
    return out;
}

// Full case mapping without the language rules of the user's locale: under Turkish rules
// "ACTIVE" would lower to "act\u0131ve" and never match.
std::string lower_case(std::string_view text)
{
    std::string lowered;
    // The length is passed as 32 bits, so the text must stay below 2 GiB; check_account_status
    // cuts its status before calling.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    return lowered;
}

// Days since 1970-01-01 to a civil date, for any range of days.
struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Counts in years that start on 1 March, which puts the leap day last, and in eras of 400 years,
// which all have 146097 days. Day 0 becomes 719468: era 4, day 135080 of the era, year 369 of the
// era, day 306 of that year, month index 10, and so 1 January 1970.
CivilDate civil_from_days(std::int64_t days)
{
    days += 719468;
    // Division truncates towards zero, so negative days are moved down first; otherwise the day of
    // the era could be negative and wrap in the unsigned cast.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<std::uint64_t>(days - era * 146097);
    // Takes out the leap days before dividing by 365: for day 135080 that is (135080 - 92 + 3 - 0)
    // / 365 = 369.
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Five months from March on have 153 days (31, 30, 31, 30, 31), which gives the month index, 0
    // for March, without a table.
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year:
    // 1969 becomes 1970 in the example.
    return { month <= 2 ? year + 1 : year, month, day };
}

// Reads a record by key from an object, or by position from an array of exactly its stored
// fields: the first `stored_fields` keys (keys after them are read from objects only).
template <typename Fn>
Result<void, std::string> each_field(
    const Json& value, std::span<const std::string_view> keys, std::size_t stored_fields, Fn&& take)
{
    // A key the object lacks is skipped, so the record keeps its default, while a null value is
    // still handed to `take`. The pointer passed is therefore never null, and the callbacks use it
    // unchecked.
    if (value.is_object()) {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (const Json* field = json_member(value, keys[i]))
                VEXA_TRY_VOID(take(i, field));
        return {};
    }
    if (value.is_array()) {
        // Positions carry no names, so an array of another length is refused rather than read into
        // the wrong fields.
        if (value.size() != stored_fields)
            return std::unexpected(fmt::format("an array of {} fields", stored_fields));
        for (std::size_t i = 0; i < stored_fields; ++i)
            VEXA_TRY_VOID(take(i, &value[i]));
        return {};
    }
    return std::unexpected(std::string("not a record"));
}

// "auth" comes last: it is the panel's answer to the login, never a stored field, so the
// array form holds the seven before it.
constexpr std::string_view USER_INFO_KEYS[] = { "username", "status", "exp_date", "is_trial", "active_cons",
    "max_connections", "allowed_output_formats", "auth" };
constexpr std::size_t USER_INFO_STORED_FIELDS = 7;
constexpr std::string_view SERVER_INFO_KEYS[]
    = { "url", "port", "https_port", "server_protocol", "timezone", "timestamp_now" };

} // namespace

std::string xtream_error_text(const XtreamError& error)
{
    switch (error.kind) {
    case XtreamError::Kind::Message:
    case XtreamError::Kind::Refused:
        return error.text;
    case XtreamError::Kind::Unexpected:
        return std::string(UNEXPECTED_RESPONSE_TEXT);
    case XtreamError::Kind::Cancelled:
        return "Cancelled";
    }
    return error.text;
}

// The pointer leads into `object` and is good only while that value lives unchanged. A member
// holding null still gives a pointer; nullptr means there is no such key or the value is not an
// object.
const Json* json_member(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string json_double_text(double value)
{
    // Infinity and NaN dump as "null", which has no "e" and is returned as it stands.
    std::string text = Json(value).dump();
    // The JSON library writes exponents as "e+20" and "e-07"; the usual form is "e20", "e-7".
    const std::size_t e = text.find('e');
    if (e == std::string::npos)
        return text;
    std::string mantissa = text.substr(0, e);
    std::string_view exponent = std::string_view(text).substr(e + 1);
    bool negative = false;
    if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
        negative = exponent.front() == '-';
        exponent.remove_prefix(1);
    }
    // The last digit is kept even when it is 0, so an exponent is never left empty.
    while (exponent.size() > 1 && exponent.front() == '0')
        exponent.remove_prefix(1);
    return mantissa + (negative ? "e-" : "e") + std::string(exponent);
}

// Does not trim, so callers with outside text do that first. Anything after the digits ("12a",
// "3.9") gives nothing, and so does a number outside 64 bits, which is not clamped here.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || (text.front() == '-' && text.size() == 1) || text.front() == '+')
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::string> lenient_string_field(const Json* value)
{
    // Account and list records take flags and nested values as text too; detail replies do not.
    if (value != nullptr && value->is_boolean())
        return std::string(value->get<bool>() ? "true" : "false");
    if (value != nullptr && value->is_structured())
        return compact(*value);
    // Strings, numbers, null and a missing value follow the same rules as in detail replies.
    return reply_text_field(value);
}

// Gives 0 for whatever cannot be read, so a caller cannot tell a missing or odd value from a real
// zero.
std::int64_t lenient_int_field(const Json* value)
{
    if (value == nullptr)
        return 0;
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    if (value->is_number())
        return reply_int_field(value).value_or(0);
    if (!value->is_string())
        return 0;
    // Unlike a detail reply, an account or list record may write a number as "3.9" or "inf".
    const std::string_view text = util::trim_white_space(value->get_ref<const std::string&>());
    // The integer form is tried first because a double is exact only up to 2^53:
    // "9007199254740993" would lose its last digit. Text too large for 64 bits falls through to
    // the float form and is clamped, so "99999999999999999999" gives I64_MAX.
    if (auto integer = parse_decimal_i64(text))
        return *integer;
    if (auto number = parse_float_text(text))
        return truncate_clamped(*number);
    return 0;
}

std::optional<std::string> reply_text_field(const Json* value)
{
    if (value == nullptr)
        return std::nullopt;
    switch (value->type()) {
    case Json::value_t::number_integer:
        return std::to_string(value->get<std::int64_t>());
    // The JSON parser stores non-negative integers as unsigned; read as signed, those above
    // I64_MAX would come out negative.
    case Json::value_t::number_unsigned:
        return std::to_string(value->get<std::uint64_t>());
    case Json::value_t::number_float:
        return json_double_text(value->get<double>());
    case Json::value_t::string:
        return trimmed_text(value->get_ref<const std::string&>());
    default:
        return std::nullopt;
    }
}

std::optional<std::int64_t> reply_int_field(const Json* value)
{
    if (value == nullptr)
        return std::nullopt;
    switch (value->type()) {
    case Json::value_t::number_integer:
        return value->get<std::int64_t>();
    case Json::value_t::number_unsigned:
        return clamp_unsigned(value->get<std::uint64_t>());
    case Json::value_t::number_float:
        return truncate_clamped(value->get<double>());
    case Json::value_t::string:
        // Text must be a whole number here: the JSON number 3.9 gives 3, but the string "3.9"
        // gives nothing.
        return parse_decimal_i64(util::trim_white_space(value->get_ref<const std::string&>()));
    default:
        return std::nullopt;
    }
}

Result<UserInfo, std::string> read_user_info(const Json& value)
{
    UserInfo info;
    // In the order of USER_INFO_KEYS, as the callback uses the key's index for this table: 0 to 5
    // are texts, 6 is the format list and 7 is "auth".
    std::optional<std::string>* texts[] = { &info.username, &info.status, &info.exp_date, &info.is_trial,
        &info.active_cons, &info.max_connections };
    VEXA_TRY_VOID(each_field(value, USER_INFO_KEYS, USER_INFO_STORED_FIELDS,
        [&](std::size_t i, const Json* field) -> Result<void, std::string> {
            if (i < 6) {
                *texts[i] = lenient_string_field(field);
            } else if (i == 6) {
                // Stricter than the texts: a null or a non-string entry fails the whole record,
                // while a missing key leaves the list empty.
                if (!field->is_array())
                    return std::unexpected(std::string("allowed_output_formats is not an array"));
                for (const Json& format : *field) {
                    if (!format.is_string())
                        return std::unexpected(std::string("allowed_output_formats holds a non-string"));
                    info.allowed_output_formats.push_back(format.get<std::string>());
                }
            } else if (!field->is_null()) {
                // A null leaves `auth` unset, which login_rejected does not count as a refusal. A
                // value that cannot be read as a number becomes 0, which it does.
                info.auth = lenient_int_field(field);
            }
            return {};
        }));
    return info;
}

// Null is a valid answer and gives an empty optional; an error is kept for a value that is not a
// server record.
Result<std::optional<ServerInfo>, std::string> read_server_info(const Json& value)
{
    if (value.is_null())
        return std::optional<ServerInfo>();
    ServerInfo info;
    std::optional<std::string>* texts[]
        = { &info.url, &info.port, &info.https_port, &info.server_protocol, &info.timezone };
    // All the keys are stored fields here, so the array form must hold all six.
    VEXA_TRY_VOID(each_field(value, SERVER_INFO_KEYS, std::size(SERVER_INFO_KEYS),
        [&](std::size_t i, const Json* field) -> Result<void, std::string> {
            if (i < 5)
                *texts[i] = lenient_string_field(field);
            else
                info.timestamp_now = lenient_int_field(field);
            return {};
        }));
    return std::optional<ServerInfo>(std::move(info));
}

// Writes the stored fields under the names read_user_info looks up. `auth` is left out, so a
// record read back has it unset.
std::string write_user_info_json(const UserInfo& info)
{
    std::string out = open_text_record(USER_INFO_KEYS,
        { &info.username, &info.status, &info.exp_date, &info.is_trial, &info.active_cons,
            &info.max_connections });
    out += ",\"allowed_output_formats\":";
    out += util::string_list_json(info.allowed_output_formats);
    out += '}';
    return out;
}

std::string write_server_info_json(const ServerInfo& info)
{
    std::string out = open_text_record(
        SERVER_INFO_KEYS, { &info.url, &info.port, &info.https_port, &info.server_protocol, &info.timezone });
    out += ",\"timestamp_now\":";
    util::append_json_int(out, info.timestamp_now);
    out += '}';
    return out;
}

std::string xtream_api_url(
    const XtreamCreds& creds, std::optional<std::string_view> action, std::string_view extra)
{
    // The server address is used as it stands and the path brings its own slash, so the address
    // must not end in one.
    std::string url = creds.server;
    url += "/player_api.php?username=";
    append_percent_encoded(url, creds.username);
    url += "&password=";
    append_percent_encoded(url, creds.password);
    // The action and `extra` go in unescaped: the caller encodes them and starts `extra` with its
    // own "&". Without an action `extra` is dropped and the address is the plain login request.
    if (action) {
        url += "&action=";
        url += *action;
        url += extra;
    }
    return url;
}

std::string xtream_guide_url(const XtreamCreds& creds)
{
    std::string url = creds.server;
    url += "/xmltv.php?username=";
    append_percent_encoded(url, creds.username);
    url += "&password=";
    append_percent_encoded(url, creds.password);
    return url;
}

// Ends in a slash, so the caller can append the last segment directly: kind "live", user "a/b" and
// password "p" give "/live/a%2Fb/p/" after the server.
std::string xtream_path_prefix(const XtreamCreds& creds, std::string_view kind)
{
    std::string url = creds.server;
    url += '/';
    url += kind;
    url += '/';
    append_percent_encoded(url, creds.username);
    url += '/';
    append_percent_encoded(url, creds.password);
    url += '/';
    return url;
}

namespace {

XtreamError xtream_error_of(const net::GetTextError& error)
{
    switch (error.kind) {
    case net::GetTextError::Kind::Message:
        return XtreamError::message(error.message);
    case net::GetTextError::Kind::UnexpectedResponse:
        return { XtreamError::Kind::Unexpected, {} };
    case net::GetTextError::Kind::Cancelled:
        return { XtreamError::Kind::Cancelled, {} };
    }
    return { XtreamError::Kind::Unexpected, {} };
}

// Takes an object with named parts or an array of exactly the two, account first. A missing or
// null part stays empty and is left to login_rejected, so "{}" reads without error; a part of the
// wrong shape fails the whole reply.
Result<AuthResponse, std::string> read_auth_response(const Json& value)
{
    AuthResponse reply;
    const Json* user = nullptr;
    const Json* server = nullptr;
    if (value.is_object()) {
        user = json_member(value, "user_info");
        server = json_member(value, "server_info");
    } else if (value.is_array() && value.size() == 2) {
        user = &value[0];
        server = &value[1];
    } else {
        return std::unexpected(std::string("not a login reply"));
    }
    if (user != nullptr && !user->is_null())
        reply.user_info = VEXA_TRY(read_user_info(*user));
    if (server != nullptr)
        reply.server_info = VEXA_TRY(read_server_info(*server));
    return reply;
}

} // namespace

Result<AuthResponse, XtreamError> xtream_authenticate(const XtreamCreds& creds)
{
    auto value = net::http_get_text(xtream_api_url(creds, std::nullopt, {}), XTREAM_LOGIN_MAX_BYTES);
    if (!value)
        return std::unexpected(xtream_error_of(value.error()));
    auto reply = read_auth_response(*value);
    // The reader's reason is dropped, and the caller sees only the kind for an unexpected
    // response.
    if (!reply)
        return std::unexpected(XtreamError { XtreamError::Kind::Unexpected, {} });
    return std::move(*reply);
}

// Tells a refusal from a reply that merely says little. "{}" and an "auth" of 0 are refusals; a
// server part alone, or an account without "auth", is not.
bool login_rejected(const AuthResponse& reply)
{
    if (!reply.user_info && !reply.server_info)
        return true;
    return reply.user_info && reply.user_info->auth && *reply.user_info->auth == 0;
}

std::int64_t unix_now_ms()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::string subscription_expired_message(const std::optional<std::string>& exp_date)
{
    // The date of the latest second a calendar of signed 32-bit day numbers can name.
    constexpr std::int64_t LAST_DATED_SECOND = 185480451503999;
    // Without a usable date the message names none: this covers an absent or non-decimal text,
    // zero, negative values and seconds too late for the calendar.
    const std::optional<std::int64_t> seconds = exp_date ? parse_decimal_i64(*exp_date) : std::nullopt;
    if (!seconds || *seconds <= 0 || *seconds > LAST_DATED_SECOND)
        return "Your playlist subscription has expired. Contact your playlist provider to renew it.";
    static constexpr std::string_view MONTHS[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    // Whole days in UTC, the time of day dropped: 1700000000 / 86400 is 19675, shown as "Nov 14,
    // 2023".
    const CivilDate date = civil_from_days(*seconds / 86400);
    return fmt::format(
        "Your playlist subscription expired on {} {:02}, {:04}. Contact your playlist provider to "
        "renew it.",
        MONTHS[date.month - 1], date.day, date.year);
}

// The provider's status word is judged before the date. An empty status or "active" does not
// settle the matter: the account is still refused when its expiry has passed.
Result<void, XtreamError> check_account_status(const UserInfo& info, std::int64_t now_ms)
{
    const auto refuse = [](std::string text) -> Result<void, XtreamError> {
        return std::unexpected(XtreamError { XtreamError::Kind::Refused, std::move(text) });
    };
    // Cut before lowering: the status is the provider's own text, of any length.
    const std::string status
        = lower_case(util::take_chars(info.status.value_or(""), MAX_SHOWN_STATUS_CHARS + 1));
    if (status == "banned")
        return refuse("Your playlist account is banned. Contact your playlist provider.");
    if (status == "disabled")
        return refuse("Your playlist account is disabled. Contact your playlist provider.");
    if (status == "expired")
        return refuse(subscription_expired_message(info.exp_date));
    // The status was cut to one character more than is shown so that a longer one is still noticed
    // here: of 50 characters 41 are left, and the text shows 37 and "...".
    if (!status.empty() && status != "active")
        return refuse(fmt::format("Playlist account status: {}. Contact your playlist provider.",
            util::shorten_outside_text(status, MAX_SHOWN_STATUS_CHARS)));
    // Expiry is in seconds and `now_ms` in milliseconds. The range test must stay before the
    // multiplication, as signed overflow is undefined. The comparison is strict: 1700000000 counts
    // as past from 1700000000001 ms on. A missing, unreadable or non-positive date never expires
    // the account.
    const std::optional<std::int64_t> expiry
        = info.exp_date ? parse_decimal_i64(*info.exp_date) : std::nullopt;
    // Dates so far ahead that their milliseconds overflow are simply in the future.
    if (expiry && *expiry > 0 && *expiry <= I64_MAX / 1000 && *expiry * 1000 < now_ms)
        return refuse(subscription_expired_message(info.exp_date));
    return {};
}

Result<void, XtreamError> check_account_status(const UserInfo& info)
{
    return check_account_status(info, unix_now_ms());
}

// Only a failed request is an error here; unlike xtream_api_get, this does not look for an account
// record in the reply.
Result<Json, XtreamError> fetch_xtream_json(std::string_view url, std::size_t max_bytes)
{
    auto reply = net::http_get_text(url, max_bytes);
    if (!reply)
        return std::unexpected(xtream_error_of(reply.error()));
    return std::move(*reply);
}

Result<Json, XtreamError> xtream_api_get(
    const XtreamCreds& creds, std::string_view action, std::string_view extra)
{
    auto reply = fetch_xtream_json(xtream_api_url(creds, action, extra));
    if (!reply)
        return reply;
    // Lists arrive as arrays and cannot be an account record, so they are returned without further
    // checks.
    if (!reply->is_object())
        return std::move(*reply);
    // Any one of these keys marks a real answer, which is returned even when an account record
    // stands beside it.
    for (std::string_view key : { "info", "episodes", "movie_data", "epg_listings" })
        if (json_member(*reply, key) != nullptr)
            return std::move(*reply);
    if (const Json* user = json_member(*reply, "user_info")) {
        auto info = read_user_info(*user);
        // A record that cannot be read is checked as an empty one, which has neither status nor
        // date and so passes. The reply is then handed on unchanged, and the caller must cope with
        // an object that holds no data.
        VEXA_TRY_VOID(check_account_status(info ? *info : UserInfo {}));
    }
    return std::move(*reply);
}

} // namespace vexa::xtream
