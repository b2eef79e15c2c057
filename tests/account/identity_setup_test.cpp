/*
 * Checks how the device identity is read from the settings and how missing or unreadable parts are
 * made. Each test works on a fresh database in a temporary folder, with small files standing for
 * the machine's own sources, and reads the identity through one helper. Reading can also write: a
 * new UUID and key are stored, while a derived MAC is not. Many tests therefore read twice, to
 * show that the second read gives the same device.
 */
#include <gtest/gtest.h>

#include "account/identity_setup.h"
#include "data/library_database.h"
#include "data/settings_store.h"
#include "test_support.h"

namespace vexa::account {
namespace {

class IdentitySetup : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto connection = data::open_writer_connection((m_dir.path() / "vexa.db").string());
        ASSERT_TRUE(connection.has_value()) << data::app_error_text(connection.error());
        m_db.emplace(std::move(*connection));
        // The files end in a line break, as system files do, and it must not reach the derived
        // UUID or the model name.
        test::write_file(m_dir.path() / "machine-id", "b08dfa6083e7567a1921a715000001fb\n");
        test::write_file(m_dir.path() / "product_name", "Test Machine 3\n");
        m_sources = { m_dir.path() / "machine-id", m_dir.path() / "product_name", "Debian GNU/Linux 12",
            "en_US", "1.0.4" };
    }

    // A failed read is recorded and gives an empty identity, so the calling test goes on and
    // reports its own mismatches too.
    DeviceIdentity read()
    {
        auto identity = read_or_create_device_identity(*m_db, m_sources);
        EXPECT_TRUE(identity.has_value()) << data::app_error_text(identity.error());
        return identity.value_or(DeviceIdentity {});
    }

    // Returns the stored text as it is, so a string comes back with its JSON quotes. None means
    // that the key is not stored.
    std::optional<std::string> setting(std::string_view key)
    {
        auto value = data::load_setting(*m_db, key);
        EXPECT_TRUE(value.has_value());
        return value.value_or(std::nullopt);
    }

    // Writes the text unchanged, which lets a test store values that are not valid JSON.
    void store(std::string_view key, std::string_view value)
    {
        ASSERT_TRUE(data::store_setting(*m_db, key, value));
    }

    // Declared before the connection, so the database is closed before the folder goes.
    test::TempDir m_dir;
    std::optional<data::Connection> m_db;
    IdentitySources m_sources;
};

TEST_F(IdentitySetup, AFreshDeviceStoresItsUuidAndKeyAndKeepsThem)
{
    const DeviceIdentity first = read();
    // The UUID comes from a prefix and the machine id without its line break, and the MAC in turn
    // comes from the UUID.
    const std::string uuid = derive_device_uuid("vexa-machine:b08dfa6083e7567a1921a715000001fb");
    EXPECT_EQ(setting("device_uuid"), "\"" + uuid + "\"");
    EXPECT_EQ(first.mac, derive_device_mac(uuid));
    EXPECT_FALSE(setting("device_mac").has_value()) << "a derived MAC is never stored";
    EXPECT_EQ(setting("device_key"), "\"" + first.key + "\"");
    EXPECT_EQ(first.model, "Test Machine 3");
    EXPECT_EQ(first.system, "Debian GNU/Linux 12");
    EXPECT_EQ(first.country, "US");
    EXPECT_EQ(first.app_version, "1.0.4");

    const DeviceIdentity second = read();
    EXPECT_EQ(second.mac, first.mac);
    EXPECT_EQ(second.key, first.key);
}

// The UUID and MAC depend on the machine id, so they survive the loss of the settings. The key is
// newly made and does not.
TEST_F(IdentitySetup, DeletedSettingsGiveTheSameDerivedUuidAndMac)
{
    const DeviceIdentity first = read();
    ASSERT_TRUE(m_db->execute_batch("DELETE FROM settings"));
    const DeviceIdentity second = read();
    EXPECT_EQ(second.mac, first.mac);
    EXPECT_NE(second.key, first.key);
}

TEST_F(IdentitySetup, WithoutAMachineIdARandomUuidIsStored)
{
    // With no file to derive from, the UUID is random, and storing it is the one thing that keeps
    // the MAC stable on the next read.
    m_sources.machine_id_file = m_dir.path() / "missing";
    const DeviceIdentity first = read();
    const auto uuid = setting("device_uuid");
    ASSERT_TRUE(uuid.has_value());
    // 36 characters of UUID and two JSON quotes.
    ASSERT_EQ(uuid->size(), 38u);
    // The opening quote shifts the text by one, so index 15 is character 14 of the UUID: the
    // version digit, 4 for a random one.
    EXPECT_EQ((*uuid)[15], '4') << *uuid;
    EXPECT_EQ(read().mac, first.mac);
}

TEST_F(IdentitySetup, StoredValues)
{
    struct Case {
        std::string_view uuid, mac, key;
        std::string_view expected_uuid; // the UUID the MAC is derived from
        std::optional<std::string> expected_mac;
        std::optional<std::string> expected_key;
    };
    // A UUID without quotes is still used as it stands, but a MAC that is not a JSON string is
    // passed over for the derived one, and an empty key is replaced.
    const Case cases[] = {
        { R"("abc")", "", R"("KEY23456")", "abc", std::nullopt, "KEY23456" },
        { "abc", "", R"("KEY23456")", "abc", std::nullopt, "KEY23456" },
        { R"("abc")", R"("AA:BB:CC:DD:EE:FF")", R"("KEY23456")", "abc", "AA:BB:CC:DD:EE:FF", "KEY23456" },
        { R"("abc")", "12:34", R"("KEY23456")", "abc", std::nullopt, "KEY23456" },
        { R"("abc")", "", "", "abc", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.uuid) + " " + std::string(c.mac) + " " + std::string(c.key));
        // Each case starts without settings, or the MAC or key of the case before would be read.
        ASSERT_TRUE(m_db->execute_batch("DELETE FROM settings"));
        store("device_uuid", c.uuid);
        if (!c.mac.empty())
            store("device_mac", c.mac);
        store("device_key", c.key);
        const DeviceIdentity identity = read();
        EXPECT_EQ(identity.mac, c.expected_mac.value_or(derive_device_mac(c.expected_uuid)));
        // An expected key must be returned unchanged. Otherwise a new one of eight characters is
        // made, and it has to be stored, or the next read would make another.
        if (c.expected_key) {
            EXPECT_EQ(identity.key, *c.expected_key);
        } else {
            EXPECT_EQ(identity.key.size(), 8u);
            EXPECT_EQ(setting("device_key"), "\"" + identity.key + "\"");
        }
        EXPECT_EQ(setting("device_uuid"), std::string(c.uuid)) << "a stored UUID is not rewritten";
        // `12:34` is ignored when the identity is read, yet it stays in the settings.
        if (!c.mac.empty()) {
            EXPECT_EQ(setting("device_mac"), std::string(c.mac)) << "a stored MAC is not rewritten";
        }
    }
}

// A stored key that is not a JSON string is replaced once, by a key that is stored, so the
// device keeps one identity from then on.
TEST_F(IdentitySetup, AnUnreadableStoredKeyIsReplacedByAStoredKey)
{
    // Bare text without quotes, so it does not parse as a JSON string.
    store("device_key", "ABC");
    const DeviceIdentity first = read();
    EXPECT_NE(first.key, "ABC");
    EXPECT_EQ(setting("device_key"), "\"" + first.key + "\"");
    EXPECT_EQ(read().key, first.key);
}

TEST_F(IdentitySetup, CountryFollowsTheLocale)
{
    struct Case {
        std::string_view locale;
        std::string_view country;
    };
    // The part after the underscore is the country. A bare language is uppercased, so `de` gives
    // `DE`, while `zh-Hans` and an empty locale give no country.
    const Case cases[]
        = { { "en_US", "US" }, { "pt_BR", "BR" }, { "de", "DE" }, { "zh-Hans", "" }, { "", "" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // The settings are kept between the rounds: the country is worked out from the locale on
        // each read, not taken from a stored value.
        m_sources.locale = c.locale;
        EXPECT_EQ(read().country, c.country);
    }
}

} // namespace
} // namespace vexa::account
