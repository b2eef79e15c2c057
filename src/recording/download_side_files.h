// The files beside a download queued with metadata: the poster (the series folder's
// "poster.jpg" for an episode in a season folder, else "{stem}-poster.jpg"), the episode's
// still "{stem}-thumb.jpg" and "{stem}.json" with the metadata, its keys sorted. Written by
// one short-lived thread per download ("dl-side-{id}"), owned by the recorder; each file
// appears whole, through a temporary file and a rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vexa::recording {

class Recorder;

// Starts the side-file thread; a thread that cannot be started is logged and nothing is
// written.
void start_side_files(Recorder& recorder, std::int64_t id, const std::string& kind,
    const std::filesystem::path& target, const nlohmann::json& meta);

// The thread's body: fetches the pictures, writes the JSON file, stores the extended `meta`
// (posterFile, stillFile) in the row and emits "downloads://changed". A stop request ends a
// picture's fetch (the recorder is shutting down).
void write_download_side_files(Recorder& recorder, std::int64_t id, const std::string& kind,
    const std::filesystem::path& target, nlohmann::json meta, std::stop_token stop = {});

// True when a file is at `target` afterwards: one already there, or a picture of more than
// 512 bytes fetched from an http(s) address.
bool fetch_image_bytes(
    std::string_view address, const std::filesystem::path& target, std::stop_token stop = {});

// Writes `data` to a temporary file in `target`'s folder (a short hidden name of its own) and
// renames it into place; false on any failure (the temporary file is removed).
bool write_file_atomically(const std::filesystem::path& target, std::string_view data);

} // namespace vexa::recording
