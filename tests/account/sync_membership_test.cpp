/*
 * Checks the JSON form of a sync membership: what the parser accepts, what it turns into the
 * default membership, and that serialized records read back equal.
 */
#include <gtest/gtest.h>

#include "account/sync_membership.h"

namespace vexa::account {
namespace {

TEST(SyncMembership, ReadsOnlyWholeRecords)
{
    struct Case {
        std::string text;
        SyncMembership expected;
    };
    // in_group, cursor and seeded are required; role and group_id may be null or absent, and
    // unknown keys are ignored. A missing required key, a wrong type, a fractional cursor or a
    // repeated key discards the whole record, so the result is {} and not a half-filled
    // membership. A replay needs a non-empty list of strings together with until and from.
    const Case cases[] = {
        { R"({"in_group":true,"role":null,"group_id":"g1","cursor":42,"seeded":false,"extra":1})",
            { true, std::nullopt, "g1", 42, false } },
        { R"({"in_group":true,"role":"PARENT","cursor":3,"seeded":true})",
            { true, "PARENT", std::nullopt, 3, true } },
        { R"({"in_group":true,"cursor":42})", {} },
        { R"({"in_group":true,"cursor":42,"seeded":true,"cursor":43})", {} },
        { R"({"in_group":"yes","cursor":1,"seeded":true})", {} },
        { R"({"in_group":true,"cursor":1.5,"seeded":true})", {} },
        { R"({"in_group":true,"cursor":1,"seeded":true,"role":7})", {} },
        { "not json", {} },
        { "[]", {} },
        // A replay that does not read is dropped; the membership stands.
        { R"({"in_group":true,"cursor":5,"seeded":true,"replay":{"identities":["a","b"],"until":5,"from":2}})",
            { true, std::nullopt, std::nullopt, 5, true, SyncReplay { { "a", "b" }, 5, 2 } } },
        { R"({"in_group":true,"cursor":5,"seeded":true,"replay":{"identities":[],"until":5,"from":2}})",
            { true, std::nullopt, std::nullopt, 5, true } },
        { R"({"in_group":true,"cursor":5,"seeded":true,"replay":{"identities":["a"],"until":5}})",
            { true, std::nullopt, std::nullopt, 5, true } },
        { R"({"in_group":true,"cursor":5,"seeded":true,"replay":{"identities":[1],"until":5,"from":0}})",
            { true, std::nullopt, std::nullopt, 5, true } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_sync_membership(c.text), c.expected);
    }
    // Has no replay, and the expected text has no replay key: it is left out, not written as null.
    const SyncMembership full { true, "PARENT", "g", 7, true };
    EXPECT_EQ(serialize_sync_membership(full),
        R"({"in_group":true,"role":"PARENT","group_id":"g","cursor":7,"seeded":true})");
    EXPECT_EQ(parse_sync_membership(serialize_sync_membership(full)), full);
    const SyncMembership replaying { true, "CHILD", "g", 7, true, SyncReplay { { "x" }, 7, 3 } };
    EXPECT_EQ(serialize_sync_membership(replaying),
        R"({"in_group":true,"role":"CHILD","group_id":"g","cursor":7,"seeded":true,)"
        R"("replay":{"identities":["x"],"until":7,"from":3}})");
    // The round trip guards against a field that is written but not read, which the text
    // comparison alone would miss.
    EXPECT_EQ(parse_sync_membership(serialize_sync_membership(replaying)), replaying);
}

} // namespace
} // namespace vexa::account
