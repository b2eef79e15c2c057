// Handing links and folders to the desktop's default applications (GIO's handlers for the
// address's scheme or the folder's content type). Any thread: the handler is started as a
// process of its own and nothing waits for it to finish.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace vexa::util {

// Starts the default handler of the address; the error is GIO's own text (no handler for
// the scheme, the handler failed to start).
[[nodiscard]] Result<void, std::string> launch_default_for_uri(std::string_view uri);

// Creates the folder (and its parents; a failure there is ignored) and opens it in the
// default file manager. Fails with "could not open {path}".
[[nodiscard]] Result<void, std::string> open_folder(const std::filesystem::path& folder);

} // namespace vexa::util
