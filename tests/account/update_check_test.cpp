/*
 * Checks the version rules and the decision whether a published release is offered as an update.
 * Validity is strict and applies to the release, while comparison is lenient and gives an order
 * even for odd text; decide_update is tested on both together, along with the form of the address
 * and the checksum.
 */
#include <gtest/gtest.h>

#include "account/update_check.h"

namespace vexa::account {
namespace {

TEST(UpdateVersions, ValidityAndOrder)
{
    struct Valid {
        std::string_view text;
        bool valid;
    };
    // One to four numeric parts, with blanks around them allowed and at most 32 bytes.
    const Valid valid[] = {
        { "1", true }, { "1.2.3.4", true }, { " 2.0 ", true }, { "", false }, { "1.", false },
        { ".1", false }, { "1..2", false }, { "v1.2", false }, { "1.2-beta", false }, { "1.2.3.4.5", false },
        { "1.0.0000000000000000000000000000", true }, // 32 bytes
        { "1.0.00000000000000000000000000000", false }, // 33 bytes
    };
    for (const auto& c : valid) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_valid_version(c.text), c.valid);
    }

    struct Order {
        std::string_view a;
        std::string_view b;
        int order;
    };
    const Order orders[] = {
        { "1.0.10", "1.0.9", 1 },
        { "1.0.4.1", "1.0.4", 1 },
        { "1.0.4.0", "1.0.4", 0 },
        { "1.0.4", "1.0.5", -1 },
        { "1.1.0-beta", "1.1.0", 0 },
        { "v1.1.0+build.7", "1.1", 0 },
        { "1.x.3", "1.0.3", 0 }, // a part that is not a number counts as 0
        { "18446744073709551616", "0", 0 }, // overflow counts as 0
        { "18446744073709551615", "18446744073709551614", 1 },
    };
    for (const auto& c : orders) {
        SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
        EXPECT_EQ(compare_versions(c.a, c.b), c.order);
    }
}

TEST(UpdateDecision, OnlyAWellFormedNewerReleaseCounts)
{
    const std::string sha(64, 'a');
    const DesktopRelease good { "https://dl.example/v.tar", sha, "Notes", "1.0.5", std::nullopt };
    struct Case {
        std::string name;
        DesktopRelease release;
        bool available;
        bool critical;
    };
    // Changes a copy of the good release, so each case differs from it only in the fields its
    // lambda sets.
    auto with = [&](auto change) {
        DesktopRelease release = good;
        change(release);
        return release;
    };
    const Case cases[] = {
        { "good", good, true, false },
        { "http", with([](auto& r) { r.url = "http://dl.example/v.tar"; }), false, false },
        { "capital scheme", with([](auto& r) { r.url = "HTTPS://dl.example/v"; }), false, false },
        { "bare scheme", with([](auto& r) { r.url = "https:/"; }), false, false },
        { "scheme only", with([](auto& r) { r.url = "https://"; }), true, false },
        { "sha 63", with([&](auto& r) { r.sha256 = sha.substr(1); }), false, false },
        { "sha 65", with([&](auto& r) { r.sha256 = sha + "a"; }), false, false },
        { "sha with g", with([&](auto& r) { r.sha256 = "g" + sha.substr(1); }), false, false },
        { "sha upper case", with([&](auto& r) { r.sha256 = std::string(64, 'F'); }), true, false },
        { "same version", with([](auto& r) { r.version = "1.0.4"; }), false, false },
        { "same with zero", with([](auto& r) { r.version = "1.0.4.0"; }), false, false },
        { "fourth part", with([](auto& r) { r.version = "1.0.4.1"; }), true, false },
        { "ten", with([](auto& r) { r.version = "1.0.10"; }), true, false },
        { "letter v", with([](auto& r) { r.version = "v1.0.5"; }), false, false },
        { "pre-release", with([](auto& r) { r.version = "1.1.0-beta"; }), false, false },
        { "critical", with([](auto& r) { r.min_version = "1.0.5"; }), true, true },
        { "minimum is current", with([](auto& r) { r.min_version = "1.0.4"; }), true, false },
        { "minimum invalid", with([](auto& r) { r.min_version = "1.x"; }), true, false },
        { "unavailable is never critical", with([](auto& r) {
             // The minimum of 9 is far above 1.0.4, but 1.0.3 is no update, and that decides
             // first.
             r.version = "1.0.3";
             r.min_version = "9";
         }),
            false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateInfo info = decide_update({ c.release }, "1.0.4");
        EXPECT_EQ(info.available, c.available);
        EXPECT_EQ(info.critical, c.critical);
        EXPECT_EQ(info.current, "1.0.4");
        EXPECT_FALSE(info.can_install);
        // A refused release leaves no trace: everything but current keeps its default, including
        // the address.
        if (!c.available)
            EXPECT_EQ(info, (UpdateInfo { .current = "1.0.4" }));
        else
            EXPECT_EQ(info.url, c.release.url);
    }

    // A running pre-release compares as its release; spaces stay in the answered version.
    EXPECT_TRUE(decide_update({ with([](auto& r) { r.version = " 1.1.1 "; }) }, "1.1.0-beta").available);
    EXPECT_EQ(decide_update({ with([](auto& r) { r.version = " 1.1.1 "; }) }, "1.1.0").version, " 1.1.1 ");
    // The suffix is ignored, so 1.1.0-beta equals 1.1.0 and the final release is not offered to
    // it.
    EXPECT_FALSE(decide_update({ with([](auto& r) { r.version = "1.1.0"; }) }, "1.1.0-beta").available);

    // Notes are cut at 4000 characters, never inside one.
    std::string notes;
    // Each é takes two bytes, so the text has 10000 bytes and 4000 characters end at byte 8000. A
    // limit counted in bytes would keep only half of that.
    for (int i = 0; i < 5000; ++i)
        notes += "\xC3\xA9"; // é
    const UpdateInfo info = decide_update({ with([&](auto& r) { r.notes = notes; }) }, "1.0.4");
    EXPECT_EQ(info.notes, notes.substr(0, 8000));
}

} // namespace
} // namespace vexa::account
