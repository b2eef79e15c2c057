// Helpers shared by the test suites: temporary folders and XDG variables pointed at them,
// so that no test touches the user's real folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vexa::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // Whether a resolved path lies inside a folder made by a TempDir of this process: the
    // temporary folder itself holds other programs' files, and may hold the checkout.
    static bool holds(const std::filesystem::path& resolved);

private:
    std::filesystem::path m_path;
};

// Sets an environment variable for the life of the object and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

// Points HOME and every XDG folder variable into one temporary folder.
class ScopedXdg {
public:
    ScopedXdg();
    const std::filesystem::path& root() const { return m_dir.path(); }
    std::filesystem::path data_dir() const; // the application data folder inside it
    std::filesystem::path log_dir() const; // the log folder inside it

private:
    TempDir m_dir;
    ScopedEnv m_home, m_data, m_cache, m_state, m_config;
};

// Path of a file in the shared real-world test data.
std::filesystem::path testdata(const std::string& relative);

std::string read_file(const std::filesystem::path& path);
// The decompressed content of a gzip file (empty when it cannot be read).
std::string read_gzip_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// A Presentation Graphic Stream (".sup") of this many segments, at least 2: a presentation
// composition, palettes, and the end of the display set. libavformat's probe scores such a
// stream by its segment count: 25 for 2 or 3, 50 for 4 to 9, 100 from 10 on.
std::string pgs_stream(int segments);

// The resident memory of this process now, in bytes (0 when /proc cannot say).
std::int64_t resident_bytes();

} // namespace vexa::test
