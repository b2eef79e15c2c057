/*
 * Implements the shared test helpers: folders and environment variables that are put back when
 * their object goes out of scope, file reading and writing, a generated subtitle stream and a
 * memory reading. ScopedXdg combines the first two, pointing the environment at subfolders of one
 * TempDir. Folder names carry the process id, which both avoids clashes and lets a path be
 * recognised later as belonging to this process.
 */
#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <unistd.h>
#include <zlib.h>

namespace vexa::test {

namespace {

// "vexa-test-{pid}-": the start of the name of every folder a TempDir of this process makes.
std::string temp_dir_prefix()
{
    // The closing dash matters: without it, process 12 would also accept the folders of process
    // 123.
    return "vexa-test-" + std::to_string(getpid()) + "-";
}

} // namespace

TempDir::TempDir()
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate
            = std::filesystem::temp_directory_path() / (temp_dir_prefix() + std::to_string(random()));
        std::error_code error;
        // An existing folder of that name makes this return false without an error, so a clash
        // simply leads to another random number.
        if (std::filesystem::create_directory(candidate, error)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

bool TempDir::holds(const std::filesystem::path& resolved)
{
    std::error_code error;
    // The comparison below works on text alone, so the root must be resolved like the given path;
    // a temporary folder reached through a symbolic link would never match otherwise.
    const auto root = std::filesystem::canonical(std::filesystem::temp_directory_path(), error);
    if (error)
        return false;
    const auto relative = resolved.lexically_relative(root);
    // Below a folder of ours, not the folder's own name alone.
    auto part = relative.begin();
    // With /tmp as the root, /tmp/vexa-test-12-7/a leaves vexa-test-12-7/a and passes for process
    // 12, while /etc leaves ../etc and fails on its first part.
    if (relative.empty() || part == relative.end() || !part->string().starts_with(temp_dir_prefix()))
        return false;
    return ++part != relative.end();
}

TempDir::~TempDir()
{
    // Every call here reports through this code instead of throwing, since an exception leaving a
    // destructor would end the program.
    std::error_code error;
    // Restore write bits that a test may have taken away, so that removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // A folder gets its bits back before the iterator steps into it, so one made unreadable by
        // a test can still be entered.
        std::filesystem::permissions(
            it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    }
    std::filesystem::remove_all(m_path, error);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : m_name(std::move(name))
{
    // The old value is copied at once, because the pointer from getenv may no longer be valid
    // after the variable changes.
    if (const char* previous = std::getenv(m_name.c_str()))
        m_previous = previous;
    if (value)
        setenv(m_name.c_str(), value->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (m_previous)
        setenv(m_name.c_str(), m_previous->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

// Members are built in the order of their declaration, so the folder exists before its path is
// used. They go in reverse, so the variables are restored before the folder is removed. The
// subfolders are only named here, not created.
ScopedXdg::ScopedXdg()
    : m_home("HOME", m_dir.path().string())
    , m_data("XDG_DATA_HOME", (m_dir.path() / "data").string())
    , m_cache("XDG_CACHE_HOME", (m_dir.path() / "cache").string())
    , m_state("XDG_STATE_HOME", (m_dir.path() / "state").string())
    , m_config("XDG_CONFIG_HOME", (m_dir.path() / "config").string())
{
}

std::filesystem::path ScopedXdg::data_dir() const
{
    return m_dir.path() / "data" / "vuv.irurudodov.irireva";
}

std::filesystem::path ScopedXdg::log_dir() const
{
    return m_dir.path() / "state" / "vexa-player" / "logs";
}

std::filesystem::path testdata(const std::string& relative)
{
    return std::filesystem::path(VEXA_TESTDATA_DIR) / relative;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

namespace {

// One segment: "PG", two time stamps, its type and the length of its data.
std::string pgs_segment(unsigned char type, std::size_t data_bytes)
{
    // The length is written high byte first in two bytes, so 11 becomes 00 0B and the data must
    // stay below 65536 bytes.
    std::string out = "PG";
    out.append(8, '\0');
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(data_bytes >> 8));
    out.push_back(static_cast<char>(data_bytes & 0xFF));
    out.append(data_bytes, '\0');
    return out;
}

} // namespace

std::string pgs_stream(int segments)
{
    std::string out = pgs_segment(0x16, 11);
    // Counting starts at 2 because the first and last segments are added outside the loop: 4
    // segments mean one composition, two palettes and one end.
    for (int palette = 2; palette < segments; ++palette)
        out += pgs_segment(0x14, 7);
    return out + pgs_segment(0x80, 0);
}

std::string read_gzip_file(const std::filesystem::path& path)
{
    gzFile file = gzopen(path.c_str(), "rb");
    std::string out;
    if (file == nullptr)
        return out;
    std::vector<char> buffer(1 << 16);
    int got = 0;
    // Zero marks the end and a negative value an error. Both stop the loop, and what was read
    // before is returned. zlib passes a file without a gzip header through unchanged.
    while ((got = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
        out.append(buffer.data(), static_cast<std::size_t>(got));
    gzclose(file);
    return out;
}

std::int64_t resident_bytes()
{
    // statm's second field counts resident pages.
    std::ifstream statm("/proc/self/statm");
    std::int64_t size_pages = 0, resident_pages = 0;
    if (!(statm >> size_pages >> resident_pages))
        return 0;
    return resident_pages * ::sysconf(_SC_PAGESIZE);
}

} // namespace vexa::test
