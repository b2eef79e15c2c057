// The stored page: the page's build output, compressed with Brotli at build time and kept in
// the executable (the table is generated into the build folder). Read-only; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vexa::app {

struct PageAsset {
    std::string_view path; // from the page's root, with a leading "/"
    std::string_view brotli; // the compressed bytes
    std::size_t size_bytes = 0; // the size once decompressed
    std::string_view inline_script_hashes; // HTML only: 'sha256-…' of each inline script, space-separated
};

// Every stored file, sorted by path. The views live as long as the program.
std::span<const PageAsset> page_assets();

// 'sha256-…' of every stored JavaScript file, space-separated.
std::string_view page_script_hashes();

} // namespace vexa::app
