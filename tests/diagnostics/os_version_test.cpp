/*
 * Checks the one-line system description, first built from fixed os-release and kernel texts, then
 * read from the machine running the test.
 */
#include "diagnostics/os_version.h"

#include <gtest/gtest.h>
#include <string_view>

namespace vexa::diagnostics {
namespace {

TEST(OsVersion, NamesTheDistributionAndKernel)
{
    struct Case {
        std::string_view os_release;
        std::string_view kernel;
        std::string_view expected;
    };
    // A non-empty PRETTY_NAME wins; otherwise NAME is used, joined with VERSION if present, and
    // "Linux" stands in when there is no name. Quotes and backslash escapes are resolved, the
    // kernel text is trimmed, and an empty kernel drops the parenthesis.
    const Case cases[] = {
        { "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n", "6.1.0-18-amd64",
            "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)" },
        { "# comment\nNAME=Fedora\nVERSION='40 (Workstation Edition)'\n", "6.8.5",
            "Fedora 40 (Workstation Edition) (kernel 6.8.5)" },
        { "PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$HOME\"\n", "", "Say \"hi\" \\ $HOME" },
        { "PRETTY_NAME=\"\"\nNAME=Arch Linux\n", " 6.9.1-arch1-1\n", "Arch Linux (kernel 6.9.1-arch1-1)" },
        { "", "6.1.0", "Linux (kernel 6.1.0)" },
        { "", "", "Linux" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(os_version_from(c.os_release, c.kernel), c.expected);
    }
}

TEST(OsVersion, DescribesThisMachine)
{
    // The real values differ between machines, so only a kernel part is required.
    const std::string text = os_version();
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.find("(kernel "), std::string::npos) << text;
}

} // namespace
} // namespace vexa::diagnostics
