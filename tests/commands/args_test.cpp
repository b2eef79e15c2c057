/*
 * Feeds JSON arguments to the typed readers and compares either the value read or the exact error
 * text. Each row of the main table names a kind; readers() maps that name to a function which
 * calls read_arg for one C++ type and turns the value back into JSON, so a single loop can test
 * unrelated types. A small record and an enum with their own read_value overloads stand in for the
 * types a command area defines. The remaining tests cover calls with a bytes payload, the lookup
 * of shared state, and numbers that were built in code instead of parsed.
 */
#include "commands/args.h"
#include "util/expected.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace vexa::test_records {

// A record as the areas write them: required, optional and defaulted fields.
struct Query {
    // Required: read_value fails when the key is absent, so this initial value does not survive a
    // successful read.
    std::int64_t playlist_id = 0;
    std::optional<std::string> search;
    std::int64_t limit = 200;
};

// The type_identity parameter carries no data. It selects the overload by type, and because Query
// is its template argument, an unqualified call from another namespace finds this function by
// argument-dependent lookup. Each VEXA_TRY leaves the function with the first error, so the order
// of the reads decides which problem is reported.
Result<Query, std::string> read_value(const nlohmann::json& value, std::type_identity<Query>)
{
    // This check comes before the field reads so that null is reported as "expected a Query
    // object" and not as an absent field.
    VEXA_TRY_VOID(util::expect_object(value, "Query"));
    Query query;
    query.playlist_id = VEXA_TRY(util::read_field<std::int64_t>(value, "playlistId"));
    query.search = VEXA_TRY(util::read_field<std::optional<std::string>>(value, "search"));
    // The default applies only when the key is absent. An explicit null is still read as an
    // integer and fails, unlike for the optional field above.
    query.limit = VEXA_TRY(util::read_field_or<std::int64_t>(value, "limit", 200));
    return query;
}

enum class Kind { Live, Vod };
// The order here is also the order in the error text, "expected one of `LIVE`, `VOD`". Names match
// by exact case, so "live" is refused.
constexpr util::EnumName<Kind> KIND_NAMES[] = { { "LIVE", Kind::Live }, { "VOD", Kind::Vod } };

Result<Kind, std::string> read_value(const nlohmann::json& value, std::type_identity<Kind>)
{
    return util::read_enum<Kind>(value, KIND_NAMES);
}

} // namespace vexa::test_records

namespace vexa::commands {
namespace {

using test_records::Kind;
using test_records::Query;

// Reads the argument "v" of the command "cmd_test" as one kind and gives it back as JSON.
using Reader = std::function<Result<Json, Json>(const Call&)>;

// T is named by the caller and ToJson is deduced. The lambda keeps its own copy of to_json,
// because it outlives this call inside the map. An error from read_arg is passed on unchanged, so
// the tests see its exact text.
template <typename T, typename ToJson> Reader reader(ToJson to_json)
{
    return [to_json](const Call& call) -> Result<Json, Json> {
        auto value = read_arg<T>(call, "v");
        if (!value)
            return std::unexpected(value.error());
        return to_json(*value);
    };
}

// For types that Json can be built from directly; Kind and Query need a conversion of their own
// and use the overload above.
template <typename T> Reader reader()
{
    return reader<T>([](const T& value) { return Json(value); });
}

// An empty optional becomes a default Json, which dumps as null, so an absent key and an explicit
// null give the same text.
template <typename T> Reader optional_reader()
{
    return reader<std::optional<T>>(
        [](const std::optional<T>& value) { return value ? Json(*value) : Json(); });
}

// The map is built on the first call and then shared. Its keys are the kind names used in the case
// table, and BytesPayloadFailsEveryKind walks the whole map, so a kind added here is covered by
// that test as well.
const std::map<std::string, Reader>& readers()
{
    static const std::map<std::string, Reader> all = {
        { "i64", reader<std::int64_t>() },
        { "u32", reader<std::uint32_t>() },
        { "number", reader<double>() },
        { "bool", reader<bool>() },
        { "text", reader<std::string>() },
        { "i64 list", reader<std::vector<std::int64_t>>() },
        { "text list", reader<std::vector<std::string>>() },
        { "json", reader<Json>() },
        { "optional i64", optional_reader<std::int64_t>() },
        { "optional bool", optional_reader<bool>() },
        { "optional text", optional_reader<std::string>() },
        { "optional number", optional_reader<double>() },
        { "kind", reader<Kind>([](Kind kind) { return Json(kind == Kind::Live ? "live" : "vod"); }) },
        { "record", reader<Query>([](const Query& q) {
             // The object dumps its keys in alphabetical order, which is why the expected texts
             // start with limit although playlistId is written first.
             return Json { { "playlistId", q.playlist_id }, { "search", q.search ? Json(*q.search) : Json() },
                 { "limit", q.limit } };
         }) },
    };
    return all;
}

// Uses in the table wrap this in std::string, since a string_view does not convert to a string
// implicitly.
constexpr std::string_view MISSING = "command cmd_test missing required key v";

TEST(ReadArg, EveryKindAbsentNullWrongAndRight)
{
    struct Case {
        std::string kind;
        std::string args; // the call's JSON as the page sent it
        std::string
            expected; // the value's JSON, or the reason after "invalid args `v` for command `cmd_test`: "
        bool ok;
    };
    // The JSON type counts, not the numeric value: 5.0 is refused as an integer although it is
    // whole, while the integer 5 is accepted as a number and comes back as 5.0. Range limits are
    // tested on both sides, for example 4294967295 is read as u32 and 4294967296 is refused
    // instead of wrapping to 0. A bad list element fails the whole list with the element's own
    // error. Optional kinds accept an absent key or null, but a value of the wrong type still
    // fails.
    const Case cases[] = {
        { "i64", R"({})", std::string(MISSING), false },
        { "i64", R"({"v": null})", "invalid type: null, expected a 64-bit signed integer", false },
        { "i64", R"({"v": "5"})", R"(invalid type: string "5", expected a 64-bit signed integer)", false },
        { "i64", R"({"v": 5.0})", "invalid type: floating point 5.0, expected a 64-bit signed integer",
            false },
        { "i64", R"({"v": 2.5})", "invalid type: floating point 2.5, expected a 64-bit signed integer",
            false },
        { "i64", R"({"v": 5})", "5", true },
        { "i64", R"({"v": -9223372036854775808})", "-9223372036854775808", true },
        { "i64", R"({"v": 9223372036854775807})", "9223372036854775807", true },
        { "i64", R"({"v": 9223372036854775808})",
            "invalid value: integer 9223372036854775808, expected a 64-bit signed integer", false },
        { "i64", R"({"v": 1, "v": 2})", "2", true }, // a repeated key counts once, with its last value
        { "i64", R"({"w": 1})", std::string(MISSING), false },
        { "i64", R"([5])", std::string(MISSING), false }, // arguments that are not an object
        { "i64", R"(null)", std::string(MISSING), false },
        { "u32", R"({"v": 0})", "0", true },
        { "u32", R"({"v": 4294967295})", "4294967295", true },
        { "u32", R"({"v": 4294967296})",
            "invalid value: integer 4294967296, expected an unsigned 32-bit integer", false },
        { "u32", R"({"v": -1})", "invalid value: integer -1, expected an unsigned 32-bit integer", false },
        { "u32", R"({"v": null})", "invalid type: null, expected an unsigned 32-bit integer", false },
        { "number", R"({"v": 5})", "5.0", true },
        { "number", R"({"v": 2.5})", "2.5", true },
        { "number", R"({"v": "2"})", R"(invalid type: string "2", expected a number)", false },
        { "number", R"({"v": null})", "invalid type: null, expected a number", false },
        { "bool", R"({"v": true})", "true", true },
        { "bool", R"({"v": 1})", "invalid type: integer 1, expected a boolean", false },
        { "bool", R"({"v": "true"})", R"(invalid type: string "true", expected a boolean)", false },
        { "bool", R"({"v": null})", "invalid type: null, expected a boolean", false },
        { "bool", R"({})", std::string(MISSING), false },
        { "text", R"({"v": "x"})", R"("x")", true },
        { "text", R"({"v": 5})", "invalid type: integer 5, expected a string", false },
        { "text", R"({"v": null})", "invalid type: null, expected a string", false },
        { "i64 list", R"({"v": [1, 2]})", "[1,2]", true },
        { "i64 list", R"({"v": []})", "[]", true },
        { "i64 list", R"({"v": [1, "a"]})", R"(invalid type: string "a", expected a 64-bit signed integer)",
            false },
        { "i64 list", R"({"v": null})", "invalid type: null, expected an array", false },
        { "text list", R"({"v": ["a"]})", R"(["a"])", true },
        { "text list", R"({"v": [1]})", "invalid type: integer 1, expected a string", false },
        { "json", R"({"v": null})", "null", true },
        { "json", R"({"v": {"a": [1]}})", R"({"a":[1]})", true },
        { "json", R"({})", std::string(MISSING), false },
        { "optional i64", R"({})", "null", true },
        { "optional i64", R"({"v": null})", "null", true },
        { "optional i64", R"({"v": 5})", "5", true },
        { "optional i64", R"({"v": "5"})", R"(invalid type: string "5", expected a 64-bit signed integer)",
            false },
        { "optional bool", R"({"v": null})", "null", true },
        { "optional bool", R"({"v": false})", "false", true },
        { "optional bool", R"({"v": 0})", "invalid type: integer 0, expected a boolean", false },
        { "optional text", R"([])", "null", true },
        { "optional text", R"({"v": "a"})", R"("a")", true },
        { "optional number", R"({"v": 1})", "1.0", true },
        { "kind", R"({"v": "LIVE"})", R"("live")", true },
        { "kind", R"({"v": "live"})", "unknown variant `live`, expected one of `LIVE`, `VOD`", false },
        { "kind", R"({"v": 1})", "invalid type: integer 1, expected a string", false },
        { "record", R"({})", std::string(MISSING), false },
        { "record", R"({"v": null})", "invalid type: null, expected a Query object", false },
        { "record", R"({"v": {}})", "missing field `playlistId`", false },
        { "record", R"({"v": {"playlistId": "1"}})",
            R"(invalid type: string "1", expected a 64-bit signed integer)", false },
        { "record", R"({"v": {"playlistId": 1, "limit": null}})",
            "invalid type: null, expected a 64-bit signed integer", false },
        { "record", R"({"v": {"playlistId": 1, "other": {"x": 1}}})",
            R"({"limit":200,"playlistId":1,"search":null})", true },
        { "record", R"({"v": {"playlistId": 1, "search": "a", "limit": 5, "playlistId": 2}})",
            R"({"limit":5,"playlistId":2,"search":"a"})", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + " " + c.args);
        Call call;
        call.name = "cmd_test";
        call.args = Json::parse(c.args);
        // at() throws for a kind that is not in the map, so a mistyped name in the table cannot
        // pass unnoticed.
        auto read = readers().at(c.kind)(call);
        // This must be an ASSERT: the comparisons below read the value or the error according to
        // c.ok, and that side has to exist. The message likewise picks the side that is present.
        ASSERT_EQ(read.has_value(), c.ok) << (read ? read->dump() : read.error().dump());
        if (c.ok)
            EXPECT_EQ(read->dump(), c.expected);
        else
            EXPECT_EQ(read.error(), Json("invalid args `v` for command `cmd_test`: " + c.expected));
    }
}

TEST(ReadArg, BytesPayloadFailsEveryKind)
{
    Call call;
    call.name = "cmd_test";
    call.bytes_payload = true;
    // Even the optional kinds must fail here. They read an absent key as null, but a bytes payload
    // is an error and not an absent key.
    for (const auto& [kind, read] : readers()) {
        SCOPED_TRACE(kind);
        auto result = read(call);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
            Json("invalid args `v` for command `cmd_test`: command cmd_test expected a value "
                 "for key v but the IPC call used a bytes payload"));
    }
}

// Two distinct types, of which only one is put into the registry, show that the lookup goes by
// type.
struct Unregistered { };
struct Registered {
    int value = 3;
};

TEST(FetchState, NamesTheParameterWhenNotManaged)
{
    StateRegistry states;
    states.manage(std::make_shared<Registered>());
    Call call;
    call.name = "sync_devices_foreground";
    // The registry already holds the object, but the call does not point to it yet, and that gives
    // the same error as a type that was not registered. The name "h" serves only the error text.
    EXPECT_EQ(fetch_state<Registered>(call, "h").error(),
        Json(
            "state not managed for field `h` on command `sync_devices_foreground`. You must call `.manage()` "
            "before using this command"));
    // The call stores a plain pointer, so the registry has to outlive its use; here both are
    // locals of the test.
    call.context.states = &states;
    EXPECT_EQ(fetch_state<Registered>(call, "h").value()->value, 3);
    EXPECT_EQ(fetch_state<Unregistered>(call, "st").error(),
        Json("state not managed for field `st` on command `sync_devices_foreground`. You must call "
             "`.manage()` "
             "before using this command"));
}

} // namespace
} // namespace vexa::commands

namespace vexa::commands {
namespace {

// Arguments built in code (not parsed from the page's text) hold small numbers as signed integers.
TEST(ReadArg, UnsignedReadsSignedIntegersBuiltInCode)
{
    // Parsed text stores a non-negative integer as unsigned, so the table above does not reach
    // this path. The two refusals guard against plain casts, which would turn -1 into 4294967295
    // and 4294967296 into 0.
    EXPECT_EQ(util::read_value(Json(std::int64_t { 7 }), std::type_identity<std::uint32_t> {}), 7u);
    EXPECT_FALSE(util::read_value(Json(std::int64_t { -1 }), std::type_identity<std::uint32_t> {}).has_value());
    EXPECT_FALSE(
        util::read_value(Json(std::int64_t { 4294967296 }), std::type_identity<std::uint32_t> {}).has_value());
}

} // namespace
} // namespace vexa::commands
