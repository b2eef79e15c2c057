/*
 * Builds a one-line description of the operating system from the os-release text and the kernel
 * release. os_version() gathers both from the machine, and os_version_from() parses, unquotes and
 * joins them using nothing but its arguments. An input that cannot be read arrives as an empty
 * text and drops out, down to a bare "Linux".
 */
#include "diagnostics/os_version.h"

#include <fstream>
#include <map>
#include <sstream>
#include <sys/utsname.h>

namespace vexa::diagnostics {
namespace {

std::string_view trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// os-release values follow shell quoting: "double" (with \" \\ \$ \` escapes), 'single' or bare.
std::string unquote(std::string_view value)
{
    value = trim(value);
    // The size check keeps a lone quote, which is both front and back, from counting as a pair.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return std::string(value.substr(1, value.size() - 2));
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return std::string(value);
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Skipping the backslash takes the next character literally, so \\$ gives \$; before any
        // other character, or at the end, the backslash stays.
        if (value[i] == '\\' && i + 1 < value.size()
            && std::string_view("\"\\$`").find(value[i + 1]) != std::string_view::npos)
            ++i;
        out += value[i];
    }
    return out;
}

std::map<std::string, std::string, std::less<>> parse_os_release(std::string_view text)
{
    std::map<std::string, std::string, std::less<>> fields;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const auto equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos)
            continue;
        // Split at the first "=", so a value may contain more of them; a repeated key keeps its
        // last value.
        fields.insert_or_assign(std::string(trim(line.substr(0, equals))), unquote(line.substr(equals + 1)));
    }
    return fields;
}

std::string read_os_release()
{
    // The first file that opens is used alone, even when it is empty.
    for (const char* path : { "/etc/os-release", "/usr/lib/os-release" }) {
        std::ifstream in(path);
        if (!in)
            continue;
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    return {};
}

} // namespace

std::string os_version_from(std::string_view os_release, std::string_view kernel_release)
{
    const auto fields = parse_os_release(os_release);
    auto field = [&](std::string_view key) -> std::string {
        const auto it = fields.find(key);
        // Trimmed again, since unquote keeps blanks inside the quotes.
        return it == fields.end() ? std::string() : std::string(trim(it->second));
    };
    std::string name = field("PRETTY_NAME");
    // The trim removes the joining space when either field is missing, and leaves nothing when
    // both are.
    if (name.empty())
        name = std::string(trim(field("NAME") + " " + field("VERSION")));
    if (name.empty())
        name = "Linux";
    kernel_release = trim(kernel_release);
    if (!kernel_release.empty())
        name += " (kernel " + std::string(kernel_release) + ")";
    return name;
}

std::string os_version()
{
    // Must outlive the call below, as release points into it.
    utsname system {};
    const std::string_view release
        = uname(&system) == 0 ? std::string_view(system.release) : std::string_view();
    return os_version_from(read_os_release(), release);
}

} // namespace vexa::diagnostics
