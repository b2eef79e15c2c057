/*
 * Checks read_capped_file on ordinary files, links, a FIFO, a folder, a device and names that lead
 * nowhere. The test lays most of these out in a temporary folder, reads each with the same small
 * cap, and compares either the bytes or the kind of error.
 */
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
    fs::create_symlink(dir.path() / "fifo", dir.path() / "fifo-link");
    fs::create_symlink(dir.path() / "big.srt", dir.path() / "big-link");
    fs::create_symlink(dir.path() / "gone.srt", dir.path() / "dangling");

    // kind counts only where bytes is empty; a row that gives bytes leaves it at its default.
    struct Case {
        fs::path path;
        std::optional<std::string> bytes;
        Kind kind = Kind::System;
    };
    const Case cases[] = {
        { file, "12345" },
        { dir.path() / "big.srt", std::nullopt, Kind::TooLarge },
        // A link is read as the file it names, and refused as that file is.
        { dir.path() / "link.srt", "12345" },
        { dir.path() / "big-link", std::nullopt, Kind::TooLarge },
        { dir.path() / "fifo-link", std::nullopt, Kind::NotRegular },
        { dir.path() / "dangling", std::nullopt, Kind::System },
        // Never opened for reading: it would wait for a writer.
        { dir.path() / "fifo", std::nullopt, Kind::NotRegular },
        { dir.path(), std::nullopt, Kind::NotRegular },
        { "/dev/zero", std::nullopt, Kind::NotRegular },
        { dir.path() / "missing.srt", std::nullopt, Kind::System },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // A file of exactly the cap is allowed: the 5 bytes of a.srt come back whole, while the 6
        // of big.srt are TooLarge and aren't cut to the first 5.
        const auto read = read_capped_file(c.path, 5);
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
