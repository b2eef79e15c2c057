/*
 * Checks how a device's locale, country, UUID, MAC, key and model strings are produced, using
 * GoogleTest. Table-driven cases cover parsing, while generated values are checked by shape and
 * repeatability rather than against fixed outputs. Environment variables and temporary files stand
 * in for the machine's own settings, so results don't depend on the host.
 */
#include <set>

#include <gtest/gtest.h>

#include "account/device_identity.h"
#include "test_support.h"

namespace vexa::account {
namespace {

TEST(DeviceIdentity, CountryFromLocale)
{
    struct Case {
        std::string_view identifier;
        std::string_view country;
    };
    // A four-letter script subtag is not a country, so "zh-Hans" gives nothing while "zh-Hant_TW"
    // gives "TW". A bare language is upper-cased instead, "de" to "DE", and the "@rg=" modifier
    // does not override the region.
    const Case cases[] = {
        { "en_US", "US" },
        { "en-US", "US" },
        { "en_US@rg=gbzzzz", "US" },
        { "zh-Hant_TW", "TW" },
        { "zh-Hans", "" },
        { "de", "DE" },
        { "fr", "FR" },
        { "pt_br", "BR" },
        { "C", "" },
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(country_from_locale(c.identifier), c.country);
    }
}

TEST(DeviceIdentity, LocaleIdentifierStripsCodesetAndModifier)
{
    struct Case {
        std::optional<std::string> lc_all, lc_messages, lang;
        std::string_view identifier;
        std::string_view country;
    };
    // Precedence is LC_ALL, then LC_MESSAGES, then LANG. An empty LC_ALL counts as unset, so the
    // "sr_RS@latin" row falls through to LANG and yields "sr_RS".
    const Case cases[] = {
        { std::nullopt, std::nullopt, "en_US.UTF-8", "en_US", "US" },
        { std::nullopt, std::nullopt, "de_DE.UTF-8@euro", "de_DE", "DE" },
        { std::nullopt, "pt_BR.utf8", "en_US.UTF-8", "pt_BR", "BR" },
        { "fr_CA", "pt_BR", "en_US", "fr_CA", "CA" },
        { "", std::nullopt, "sr_RS@latin", "sr_RS", "RS" },
        { std::nullopt, std::nullopt, std::nullopt, "", "" },
        { std::nullopt, std::nullopt, "C.UTF-8", "C", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.identifier));
        // These must stay in scope until both checks below have run, since each calls
        // locale_identifier() again.
        test::ScopedEnv all("LC_ALL", c.lc_all), messages("LC_MESSAGES", c.lc_messages), lang("LANG", c.lang);
        EXPECT_EQ(locale_identifier(), c.identifier);
        EXPECT_EQ(country_from_locale(locale_identifier()), c.country);
    }
}

TEST(DeviceIdentity, DerivedValuesAreStableAndWellFormed)
{
    const std::string uuid = derive_device_uuid("vexa-machine:0123456789abcdef");
    EXPECT_EQ(uuid, derive_device_uuid("vexa-machine:0123456789abcdef"));
    // The seeds differ only in their last digit, which must be enough to change the UUID.
    EXPECT_NE(uuid, derive_device_uuid("vexa-machine:0123456789abcdee"));
    const std::string random = random_uuid();
    for (const std::string& text : { uuid, random }) {
        SCOPED_TRACE(text);
        // ASSERT rather than EXPECT, because the fixed indexes used below would be out of range on
        // a shorter string.
        ASSERT_EQ(text.size(), 36u);
        for (size_t i = 0; i < text.size(); ++i) {
            // Hyphens split 32 lowercase hex digits into groups of 8-4-4-4-12.
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                EXPECT_EQ(text[i], '-');
            } else
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[i])) && !std::isupper(text[i]));
        }
    }
    // Index 14 holds the UUID version and index 19 the variant, whose top bits 10 leave only 8, 9,
    // a or b. Only the random UUID is held to this.
    EXPECT_EQ(random[14], '4');
    EXPECT_NE(std::string("89ab").find(random[19]), std::string::npos);

    const std::string mac = derive_device_mac(uuid);
    EXPECT_EQ(mac, derive_device_mac(uuid));
    ASSERT_EQ(mac.size(), 17u);
    for (size_t i = 0; i < mac.size(); ++i) {
        // Six pairs and five colons make 17 characters, with colons at 2, 5, 8, 11 and 14. Hex
        // digits here are uppercase, unlike in the UUID.
        if (i % 3 == 2) {
            EXPECT_EQ(mac[i], ':');
        } else
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(mac[i])) && !std::islower(mac[i]));
    }
}

TEST(DeviceIdentity, GeneratedKeysUseTheAlphabet)
{
    // With 31 characters, these are indexes 0-7 and 23-30, the 16 values allowed at character 6.
    const std::string_view low = DEVICE_KEY_ALPHABET.substr(0, 8), high = DEVICE_KEY_ALPHABET.substr(23);
    std::set<std::string> keys;
    for (int i = 0; i < 200; ++i) {
        const std::string key = generate_device_key();
        ASSERT_EQ(key.size(), 8u);
        for (char c : key)
            EXPECT_NE(DEVICE_KEY_ALPHABET.find(c), std::string_view::npos) << key;
        // The version nibble leaves character 6 only 16 of the 31 values.
        EXPECT_TRUE(low.find(key[6]) != std::string_view::npos || high.find(key[6]) != std::string_view::npos)
            << key;
        keys.insert(key);
    }
    // Keys are random, so up to nine repeats in 200 are tolerated.
    EXPECT_GT(keys.size(), 190u);
}

TEST(DeviceIdentity, StoredStringsAndQuoting)
{
    struct Case {
        std::string_view stored;
        std::optional<std::string> text;
    };
    // Only a complete quoted string parses: trailing whitespace is accepted, but a bare number or
    // extra text after the closing quote gives nullopt.
    const Case cases[] = {
        { R"("ABCD2345")", "ABCD2345" },
        { "\"abc\" \t\r\n", "abc" },
        { R"("a\"b")", "a\"b" },
        { "ABC", std::nullopt },
        { "12:34", std::nullopt },
        { "5", std::nullopt },
        { R"("abc" x)", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto parsed = parse_stored_string(c.stored);
        EXPECT_EQ(parsed.has_value(), c.text.has_value());
        if (parsed && c.text) {
            EXPECT_EQ(*parsed, *c.text);
        }
    }
    EXPECT_EQ(json_quote_string("a\"b\\c\n\x01/é"), "\"a\\\"b\\\\c\\n\\u0001/é\"");
}

TEST(DeviceIdentity, LocalSources)
{
    test::TempDir dir;
    EXPECT_FALSE(hardware_id(dir.path() / "missing").has_value());
    // A file holding only whitespace counts as having no ID, the same as a missing file.
    test::write_file(dir.path() / "machine-id", "  \n");
    EXPECT_FALSE(hardware_id(dir.path() / "machine-id").has_value());
    test::write_file(dir.path() / "machine-id", "0123abcd\n");
    EXPECT_EQ(hardware_id(dir.path() / "machine-id"), "vexa-machine:0123abcd");

    EXPECT_EQ(device_model(dir.path() / "missing"), "Linux PC");
    test::write_file(dir.path() / "product_name", "ThinkPad X1\n");
    EXPECT_EQ(device_model(dir.path() / "product_name"), "ThinkPad X1");
}

} // namespace
} // namespace vexa::account
