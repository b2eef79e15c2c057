/*
 * Checks how secrets are sealed into base64 text and where the key for that comes from. The key is
 * looked up in the secret service first; a key file in the data directory takes over when the
 * service is absent, while a service that fails in another way yields no key at all. The sealing
 * tests run with the service switched off and so use the key file. Most key tests pass a scripted
 * service and a real key file straight to the loading function, and the last two cover a missing
 * session bus and the sorting of GLib errors.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include "data/sealed_secret.h"
#include "data/secret_key_store.h"
#include "data/secret_service_error.h"
#include "store_fixture.h"

namespace vexa::data {
namespace {

std::string base64(const std::vector<unsigned char>& bytes)
{
    // The encoded length includes the terminating nul, which is dropped again below: 12 bytes need
    // 17 places, of which 16 are text.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

class SealedSecret : public ::testing::Test {
protected:
    SealedSecret() { set_secret_service_for_testing(test::no_secret_service()); }
    // The loaded key is kept for the whole process, so it is dropped here, before the temporary
    // directories go, and the next test loads its own.
    ~SealedSecret() override { reset_secret_key_for_testing(); }
    test::ScopedXdg m_xdg;
};

TEST_F(SealedSecret, SealsAndOpens)
{
    auto empty = seal_secret("").value();
    // Forty characters with padding decode to 28 or 29 bytes, so even an empty text carries that
    // much overhead.
    EXPECT_EQ(empty.size(), 40u);
    EXPECT_EQ(empty.back(), '=');
    EXPECT_EQ(open_secret(empty), "");

    const std::string text = "pässwörd \u2603";
    auto first = seal_secret(text).value();
    auto second = seal_secret(text).value();
    EXPECT_NE(first, second); // a fresh nonce each time
    EXPECT_EQ(open_secret(first), text);
    EXPECT_EQ(open_secret(second), text);
}

TEST_F(SealedSecret, RefusesEverythingThatDoesNotOpen)
{
    auto sealed = seal_secret("hunter2").value();
    auto changed = sealed;
    // Swaps one character for another from the base64 alphabet, and picks one that is sure to
    // differ. The text still decodes, so it has to be refused for its content.
    changed[10] = changed[10] == 'A' ? 'B' : 'A';
    auto unpadded = sealed;
    while (unpadded.back() == '=')
        unpadded.pop_back();

    std::vector<std::string> refused
        = { changed, unpadded, sealed + "=", sealed + "\n", "not base64!", "plain" };
    // These are well-formed base64, but each decodes to fewer bytes than a sealed empty text has,
    // so they test the length and content checks and not the decoder.
    for (std::size_t length = 12; length <= 27; ++length)
        refused.push_back(base64(std::vector<unsigned char>(length, 7)));
    for (const auto& input : refused) {
        SCOPED_TRACE(input);
        EXPECT_FALSE(open_secret(input).has_value());
    }

    // Under another key (a new run that had to make a new key), nothing opens.
    std::filesystem::remove(m_xdg.data_dir() / "secret-key");
    // Both steps are needed: with the file still in place the same key would be read back, and
    // without the reset the key in memory would still open the text.
    reset_secret_key_for_testing();
    EXPECT_FALSE(open_secret(sealed).has_value());
}

// The Secret Service side scripted, the key file real.
struct ScriptedService {
    KeyLookup lookup;
    KeyStoreResult store_result { KeyStoreResult::Status::Stored, {} };
    int stores = 0;
    std::vector<unsigned char> stored;

    // The functions returned here capture this object, so it must outlive the backend. Their calls
    // are counted in it, which lets a test inspect them afterwards.
    SecretKeyBackend backend()
    {
        return {
            [this] { return lookup; },
            [this](std::span<const unsigned char> key) {
                ++stores;
                // The span does not own the key bytes, so they are copied for later comparison.
                stored.assign(key.begin(), key.end());
                return store_result;
            },
        };
    }
};

class SecretKeyStore : public ::testing::Test {
protected:
    test::ScopedXdg m_xdg;
    // Initialised from the member above, so the order of these two declarations matters.
    std::filesystem::path m_key_file = m_xdg.data_dir() / "secret-key";

    void write_key_file(std::size_t length, unsigned char fill)
    {
        std::filesystem::create_directories(m_key_file.parent_path());
        test::write_file(m_key_file, std::string(length, static_cast<char>(fill)));
    }
};

// Each case pairs one answer from the service with the presence or absence of a key file. A failed
// lookup gives no key even when a usable file exists, since the service may still hold the real
// key and nothing sealed under one key opens under another.
TEST_F(SecretKeyStore, MakesANewKeyOnlyWhenTheStoreAnswersNotFound)
{
    using S = KeyLookup::Status;
    const std::vector<unsigned char> stored_key(SECRET_KEY_BYTES, 0x11);
    struct Case {
        std::string name;
        KeyLookup lookup;
        int file_key_length; // 0: no key file
        bool has_key;
        int service_stores;
        std::optional<unsigned char> key_fill; // the key's bytes when they are known beforehand
    };
    const Case cases[] = {
        { "found", { S::Found, stored_key, {} }, 0, true, 0, 0x11 },
        { "found with the wrong length is replaced", { S::Found, std::vector<unsigned char>(16, 1), {} }, 0,
            true, 1, std::nullopt },
        { "not found: a new key in the service", { S::NotFound, {}, {} }, 0, true, 1, std::nullopt },
        { "not found but a key file from an earlier run", { S::NotFound, {}, {} }, 32, true, 0, 0x22 },
        { "no service: the key file", { S::Unavailable, {}, "no bus" }, 32, true, 0, 0x22 },
        { "no service and no file: a new file", { S::Unavailable, {}, "no bus" }, 0, true, 0, std::nullopt },
        { "an error: no key and nothing replaced", { S::Failed, {}, "locked" }, 32, false, 0, std::nullopt },
        { "an error without a file: nothing made", { S::Failed, {}, "locked" }, 0, false, 0, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have made a key file, as the one with neither service nor file does,
        // and the next case without a file must not find it.
        std::filesystem::remove(m_key_file);
        if (c.file_key_length > 0)
            write_key_file(static_cast<std::size_t>(c.file_key_length), 0x22);
        ScriptedService service { c.lookup };
        auto key = load_or_create_secret_key(service.backend(), key_file_backend(m_key_file));
        EXPECT_EQ(key.has_value(), c.has_key);
        EXPECT_EQ(service.stores, c.service_stores);
        if (key && c.key_fill) {
            SecretKey expected {};
            expected.fill(*c.key_fill);
            EXPECT_EQ(*key, expected);
        }
        // A key stored in the service must be the very key that the caller receives. The
        // four-iterator comparison also fails if the lengths differ.
        if (key && service.stores == 1) {
            EXPECT_TRUE(std::equal(key->begin(), key->end(), service.stored.begin(), service.stored.end()));
        }
        if (c.file_key_length > 0) { // an existing key file is never rewritten
            EXPECT_EQ(test::read_file(m_key_file), std::string(32, '\x22'));
        } else if (c.lookup.status == S::Failed) {
            EXPECT_FALSE(std::filesystem::exists(m_key_file));
        }
    }
}

TEST_F(SecretKeyStore, KeyFileIsPrivateAndReused)
{
    ScriptedService absent { { KeyLookup::Status::Unavailable, {}, "no bus" } };
    auto first = load_or_create_secret_key(absent.backend(), key_file_backend(m_key_file)).value();
    struct stat info { };
    ASSERT_EQ(::stat(m_key_file.c_str(), &info), 0);
    // The mask removes the file type bits, leaving read and write for the owner and nothing for
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_FALSE(std::filesystem::exists(m_key_file.string() + ".part"));
    // The service is still absent, so this second load can only get the same key from the file.
    auto again = load_or_create_secret_key(absent.backend(), key_file_backend(m_key_file)).value();
    EXPECT_EQ(first, again);

    // A service that fails to store the new key leaves the process without one.
    ScriptedService refusing { { KeyLookup::Status::NotFound, {}, {} } };
    refusing.store_result = { KeyStoreResult::Status::Failed, "refused" };
    // Without this removal the key file made above would be used, and the store that is meant to
    // fail would never be reached.
    std::filesystem::remove(m_key_file);
    EXPECT_FALSE(load_or_create_secret_key(refusing.backend(), key_file_backend(m_key_file)).has_value());
    // One that turns out to be gone while storing hands the key to the file.
    ScriptedService vanishing { { KeyLookup::Status::NotFound, {}, {} } };
    vanishing.store_result = { KeyStoreResult::Status::Unavailable, "gone" };
    auto kept = load_or_create_secret_key(vanishing.backend(), key_file_backend(m_key_file)).value();
    EXPECT_EQ(test::read_file(m_key_file), std::string(kept.begin(), kept.end()));
}

TEST_F(SecretKeyStore, UnreadableKeyFileGivesNoKeyAndStaysAsItIs)
{
    // A key "file" that cannot be read (here a folder): never replaced by a new key.
    std::filesystem::create_directories(m_key_file);
    ScriptedService absent { { KeyLookup::Status::Unavailable, {}, "no bus" } };
    // A path that exists but cannot be read is a failure, unlike a missing file, for which a new
    // key is made.
    EXPECT_FALSE(load_or_create_secret_key(absent.backend(), key_file_backend(m_key_file)).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(m_key_file));
}

// A session without a bus: GLib tries to start one with `dbus-launch`, which is not there. That
// is a missing service, and the key file takes the key, as it does when libsecret is absent.
TEST_F(SecretKeyStore, ServiceBehindAMissingSessionBusCountsAsAbsent)
{
    test::TempDir empty;
    test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // Points at an empty directory, so that no bus socket is found there when the address variable
    // is unset.
    test::ScopedEnv no_runtime_bus("XDG_RUNTIME_DIR", empty.path().string());
    // GLib gives up before trying the launcher when no display is set, so one is named here to
    // reach the failing launch.
    test::ScopedEnv display("DISPLAY", ":97");
    test::ScopedEnv no_launcher("PATH", empty.path().string());

    auto found = libsecret_key_backend().lookup();
    EXPECT_EQ(found.status, KeyLookup::Status::Unavailable) << found.error;
    // The lookup fails in the same way again, and the new key goes to the file.
    auto key = load_or_create_secret_key(libsecret_key_backend(), key_file_backend(m_key_file));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(test::read_file(m_key_file), std::string(key->begin(), key->end()));
}

TEST_F(SecretKeyStore, SortsTheServiceErrors)
{
    struct Case {
        GQuark domain;
        int code;
        const char* message;
        bool unreachable;
    };
    // The domain alone does not decide. Among the G_IO_ERROR cases, not found means there is no
    // service, while a timeout does not; among the G_DBUS_ERROR cases, an unknown service counts
    // as unreachable, but denied access comes from something that answered.
    const Case cases[] = {
        { G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT, "Failed to execute child process \"dbus-launch\"", true },
        { G_SPAWN_EXIT_ERROR, 1, "Child process exited with code 1", true },
        { G_IO_ERROR, G_IO_ERROR_FAILED, "Cannot autolaunch D-Bus without X11 $DISPLAY", true },
        { G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Could not connect: No such file or directory", true },
        { G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, "org.freedesktop.secrets was not provided", true },
        { G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED, "Process exited with status 1", true },
        { G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED, "The connection is closed", true },
        { G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "Timeout was reached", false },
        { G_IO_ERROR, G_IO_ERROR_CANCELLED, "Operation was cancelled", false },
        { G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Permission denied", false },
        { G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, "Rejected", false },
        { G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "The collection is locked", false },
        { g_quark_from_static_string("secret-error"), 1, "Received invalid secret", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        GError* error = g_error_new_literal(c.domain, c.code, c.message);
        // A failed expectation does not leave the loop body, so the error is still freed below.
        EXPECT_EQ(secret_service_unreachable(error), c.unreachable);
        g_error_free(error);
    }
}

} // namespace
} // namespace vexa::data
