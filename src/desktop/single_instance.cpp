/*
 * Decides at launch whether this process is the first for its data folder. claim() derives a
 * socket name from the folder, tries to connect to it, and listens there itself if nobody answers.
 * A later launch's connection then reaches on_incoming, which runs the stored callback on the main
 * loop.
 */
#include "desktop/single_instance.h"

#include <string>

#include <fmt/format.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sodium.h>
#include <unistd.h>

#include "desktop/gobject_holder.h"
#include "diagnostics/log.h"

namespace vexa::desktop {
namespace {

// Abstract names vanish with the process, so a crash leaves nothing stale behind.
std::string socket_name(const std::filesystem::path& data_dir)
{
    // Normalizing makes "/a/./b" and "/a/b" one name without touching the disk, so symbolic links
    // are not resolved. The first 12 digest bytes give 24 hex digits, which keeps the name within
    // the length limit of a Unix socket address however long the path is.
    const std::string folder = data_dir.lexically_normal().string();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(folder.data()), folder.size());
    std::string hex;
    for (int i = 0; i < 12; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return fmt::format("vexa-player-{}-{}", getuid(), hex);
}

GObjectHolder<GSocketAddress> address_for(const std::string& name)
{
    return GObjectHolder<GSocketAddress>::adopt(
        g_unix_socket_address_new_with_type(name.c_str(), -1, G_UNIX_SOCKET_ADDRESS_ABSTRACT));
}

bool ask_running_instance(const std::string& name)
{
    auto client = GObjectHolder<GSocketClient>::adopt(g_socket_client_new());
    auto address = address_for(name);
    auto connection = GObjectHolder<GSocketConnection>::adopt(
        g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, nullptr));
    // Any connect failure counts as "nobody is listening"; claim() then finds out by binding.
    if (!connection)
        return false;
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
    gsize written = 0;
    g_output_stream_write_all(out, "raise\n", 6, &written, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    return true;
}

gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer data)
{
    // The connection itself is the request: its bytes are not read.
    auto* on_raise = static_cast<std::function<void()>*>(data);
    if (*on_raise)
        (*on_raise)();
    return FALSE;
}

} // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim(
    const std::filesystem::path& data_dir, std::function<void()> on_raise)
{
    std::unique_ptr<SingleInstance> self(new SingleInstance());
    self->m_on_raise = std::move(on_raise);
    if (sodium_init() < 0)
        return self;
    const std::string name = socket_name(data_dir);
    // Two tries: a launch racing another may find the name taken between its own
    // connect and bind, and then reaches the winner on the second connect.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (ask_running_instance(name)) {
            self->m_role = Role::Secondary;
            return self;
        }
        GSocketService* service = g_socket_service_new();
        auto address = address_for(name);
        GError* error = nullptr;
        if (g_socket_listener_add_address(G_SOCKET_LISTENER(service), address.get(), G_SOCKET_TYPE_STREAM,
                G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
            // The handler gets the address of a member. It stays valid because the object lives on
            // the heap, so moving the unique_ptr does not move it.
            g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), &self->m_on_raise);
            g_socket_service_start(service);
            self->m_service = service;
            return self;
        }
        // Frees the error at the end of this pass, so `error` can still be read below. Only an
        // address already in use leads to the second try.
        GErrorHolder held(error);
        g_object_unref(service);
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE)) {
            diagnostics::log_warn("vizuzidevadovizud_eri::desktop", "single instance: {}", error->message);
            return self;
        }
    }
    return self;
}

SingleInstance::~SingleInstance()
{
    if (m_service != nullptr) {
        auto* service = static_cast<GSocketService*>(m_service);
        // Stopped and closed before m_on_raise is destroyed, since the handler points at it.
        g_socket_service_stop(service);
        g_socket_listener_close(G_SOCKET_LISTENER(service));
        g_object_unref(service);
    }
}

} // namespace vexa::desktop
