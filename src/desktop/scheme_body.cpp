/*
 * Turns a string into a GIO input stream that reads the string's own buffer, without copying the
 * bytes.
 */
#include "desktop/scheme_body.h"

#include <memory>

namespace vexa::desktop {
namespace {

void free_body(gpointer data)
{
    std::unique_ptr<std::string>(static_cast<std::string*>(data));
}

} // namespace

GObjectHolder<GInputStream> scheme_body_stream(std::string body)
{
    auto owned = std::make_unique<std::string>(std::move(body));
    // Size and pointer are read before release() empties the holder; from then on free_body
    // deletes the string.
    const gsize size = owned->size();
    const char* data = owned->data();
    GBytes* bytes = g_bytes_new_with_free_func(data, size, free_body, owned.release());
    auto stream = GObjectHolder<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    // The stream keeps its own reference to the bytes.
    g_bytes_unref(bytes);
    return stream;
}

} // namespace vexa::desktop
