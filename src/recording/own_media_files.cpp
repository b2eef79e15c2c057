/*
 * Decides whether a resolved path belongs to the application's own media. The folder test comes
 * first, as it needs just the media folder setting and a few path look-ups. If it finds nothing,
 * the stored download and recording paths are searched for one that resolves to the same file.
 * Both tests compare canonical paths, so links in a stored path or in the media folder do not hide
 * a match.
 */
#include "recording/own_media_files.h"

#include <string>
#include <system_error>
#include <vector>

#include "data/statement.h"
#include "data/writer.h"
#include "recording/recorder.h"

namespace vexa::recording {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view MEDIA_SUBFOLDERS[] = { "Recordings", "Movies", "Series" };

// Both paths resolved: `path` lies somewhere below `folder`.
bool lies_below(const fs::path& path, const fs::path& folder)
{
    // Compares whole path components, not characters: "/m/Movies/a.mkv" lies below "/m/Movies",
    // while "/m/Movies2/a.mkv" fails where "Movies2" meets "Movies".
    auto inner = path.begin();
    for (const auto& part : folder) {
        if (inner == path.end() || *inner != part)
            return false;
        ++inner;
    }
    // Something must be left after the folder's own parts, so the folder itself does not count as
    // lying below it.
    return inner != path.end();
}

bool in_media_folder(Recorder& recorder, const fs::path& resolved)
{
    const auto media = media_dir(recorder);
    for (auto name : MEDIA_SUBFOLDERS) {
        std::error_code error;
        const auto folder = fs::canonical(media / name, error);
        // A subfolder that does not exist cannot be resolved; it is skipped and the others are
        // still tried.
        if (!error && lies_below(resolved, folder))
            return true;
    }
    return false;
}

// The stored paths of downloads and recordings whose file name is the one looked for: a
// row's file is never itself a link, so only those can resolve to it.
std::vector<std::string> rows_named(Recorder& recorder, const std::string& name)
{
    return recorder.db->with_lock([&](data::Connection& writer) {
        std::vector<std::string> paths;
        auto statement = data::Statement::prepare(
            writer, "SELECT file_path FROM downloads UNION ALL SELECT file_path FROM recordings");
        if (!statement)
            return paths;
        // A failed step ends the loop just as the last row does, and the paths gathered so far are
        // used.
        for (auto step = statement->step(); step && *step == data::Step::Row; step = statement->step()) {
            auto text = statement->get<std::string>(0);
            if (text && fs::path(*text).filename() == name)
                paths.push_back(std::move(*text));
        }
        return paths;
    });
}

} // namespace

bool is_own_media_file(Recorder& recorder, const fs::path& resolved)
{
    if (in_media_folder(recorder, resolved))
        return true;
    for (const auto& stored : rows_named(recorder, resolved.filename().string())) {
        std::error_code error;
        const auto file = fs::canonical(stored, error);
        // A row whose file is gone cannot be resolved and so matches nothing; the search goes on
        // with the next row.
        if (!error && file == resolved)
            return true;
    }
    return false;
}

} // namespace vexa::recording
