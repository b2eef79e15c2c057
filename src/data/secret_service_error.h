// Sorts the GLib errors of a Secret Service call into "nobody answered" and "the service
// answered with an error". The key store falls back to its key file only in the first case, so
// that a key which exists but could not be read is never replaced. Pure; any thread.
#pragma once

#include <glib.h>

namespace vexa::data {

// True when the failure says that no Secret Service can be reached: no session bus to connect
// to, one that could not be started (no `dbus-launch`, no display to start it for), or no
// service on it. Time-outs, refusals and cancellations come from a service that exists.
bool secret_service_unreachable(const GError* error);

} // namespace vexa::data
