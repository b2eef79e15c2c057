// The system description: the distribution's name from os-release and the kernel release,
// such as "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)". Crash reports write it
// and the device identity sends it. Any thread may call these; they never fail.
#pragma once

#include <string>
#include <string_view>

namespace vexa::diagnostics {

// Reads /etc/os-release (else /usr/lib/os-release) and uname(2).
std::string os_version();

// The same text from an os-release file's content and a kernel release. The name is
// PRETTY_NAME, else NAME and VERSION, else "Linux"; the kernel part is left out when
// the release is empty.
std::string os_version_from(std::string_view os_release, std::string_view kernel_release);

} // namespace vexa::diagnostics
