#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.h"
#include "util/capped_file.h"

namespace vexa::util {
namespace {

namespace fs = std::filesystem;
using Kind = CappedFileError::Kind;

TEST(CappedFile, ReadsOnlyARegularFileWithinTheCap)
{
    test::TempDir dir;
    const auto file = dir.path() / "a.srt";
    test::write_file(file, "12345");
    test::write_file(dir.path() / "big.srt", "123456");
    fs::create_symlink(file, dir.path() / "link.srt");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);

    struct Case {
        fs::path path;
        Links links;
        std::optional<std::string> bytes;
        Kind kind = Kind::System;
    };
    const Case cases[] = {
        { file, Links::Refuse, "12345" },
        { dir.path() / "big.srt", Links::Follow, std::nullopt, Kind::TooLarge },
        { dir.path() / "link.srt", Links::Follow, "12345" },
        { dir.path() / "link.srt", Links::Refuse, std::nullopt, Kind::NotRegular },
        // Never opened for reading: it would wait for a writer.
        { dir.path() / "fifo", Links::Follow, std::nullopt, Kind::NotRegular },
        { dir.path(), Links::Follow, std::nullopt, Kind::NotRegular },
        { "/dev/zero", Links::Follow, std::nullopt, Kind::NotRegular },
        { dir.path() / "missing.srt", Links::Follow, std::nullopt, Kind::System },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const auto read = read_capped_file(c.path, 5, c.links);
        if (c.bytes) {
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(*read, *c.bytes);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().kind, c.kind);
        }
    }
}

} // namespace
} // namespace vexa::util
