// Reading a small local file whole through one descriptor, so that what is checked (a regular
// file within a size cap) is what is read, even when the path is swapped for something else
// meanwhile. A link at the path's end is followed: only the bytes read leave this function, so
// a link opens nothing but the file it names. Any thread; blocking file work that never opens
// a FIFO or a device for reading.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace vexa::util {

struct CappedFileError {
    enum class Kind {
        NotRegular, // a folder, FIFO, device or socket, or a link to one
        TooLarge, // over the cap, also when the file grew past it while being read
        System, // the operating system refused; `error_number` says why
    };
    Kind kind = Kind::System;
    int error_number = 0;
};

// The file's bytes, when it is a regular file of at most max_bytes. Anything else is never
// read from: a FIFO would wait for a writer and a device may never end. A dangling link fails
// as a missing file does (System, ENOENT).
[[nodiscard]] std::expected<std::string, CappedFileError> read_capped_file(
    const std::filesystem::path& path, std::size_t max_bytes);

} // namespace vexa::util
