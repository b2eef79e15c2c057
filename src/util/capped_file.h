// Reading a small local file whole through one descriptor, so that what is checked (a regular
// file within a size cap) is what is read, even when the path is swapped for something else
// meanwhile. Any thread; blocking file work that never waits on a FIFO or a device.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace vexa::util {

// Whether a symbolic link at the path's end is followed or refused as no regular file.
enum class Links { Follow, Refuse };

struct CappedFileError {
    enum class Kind {
        NotRegular, // a folder, FIFO, device, socket, or a link when links are refused
        TooLarge, // over the cap, also when the file grew past it while being read
        System, // the operating system refused; `error_number` says why
    };
    Kind kind = Kind::System;
    int error_number = 0;
};

// The file's bytes, when it is a regular file of at most max_bytes. Anything else is never
// read from: a FIFO would wait for a writer and a device may never end.
[[nodiscard]] std::expected<std::string, CappedFileError> read_capped_file(
    const std::filesystem::path& path, std::size_t max_bytes, Links links);

} // namespace vexa::util
