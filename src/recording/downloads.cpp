/*
 * Decides where a download is saved and turns requests to queue, pause, resume or delete one into
 * changes of its row; the worker thread moves the bytes. A new download passes the address checks,
 * is compared with an older row for the same title, gets a folder and name from its metadata, and
 * then a free variant of them. The row's state tells the worker what to take next, while the flags
 * in `running_downloads` reach a transfer already under way. Rows are written before the worker is
 * started, and the writer's lock is released before calling anything that takes it itself.
 */
#include "recording/downloads.h"

#include <charconv>
#include <limits>
#include <set>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "data/statement.h"
#include "data/writer.h"
#include "diagnostics/log.h"
#include "recording/download_side_files.h"
#include "recording/download_worker.h"
#include "recording/file_names.h"
#include "recording/recorder.h"
#include "recording/recorder_clock.h"
#include "recording/recordings.h"
#include "util/address_host.h"
#include "util/ascii_case.h"
#include "util/white_space.h"

namespace vexa::recording {
namespace {

using namespace std::chrono_literals;

bool is_ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A text of `meta`: a string that is not blank, trimmed.
std::optional<std::string> meta_text(const std::optional<nlohmann::json>& meta, std::string_view key)
{
    if (!meta || !meta->is_object())
        return std::nullopt;
    auto found = meta->find(key);
    if (found == meta->end() || !found->is_string())
        return std::nullopt;
    // The trimmed text still points into the JSON value, so it is copied before it is returned.
    auto trimmed = util::trim_white_space(found->get_ref<const std::string&>());
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

// An integer of `meta`: a JSON integer in the signed 64-bit range, or a string of decimal
// digits with one optional sign.
std::optional<std::int64_t> meta_integer(const std::optional<nlohmann::json>& meta, std::string_view key)
{
    if (!meta || !meta->is_object())
        return std::nullopt;
    auto found = meta->find(key);
    if (found == meta->end())
        return std::nullopt;
    // Tested before the signed case because nlohmann's is_number_integer() is also true for
    // unsigned numbers. A value above 9223372036854775807 would turn negative in the cast, so it
    // counts as absent.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer())
        return found->get<std::int64_t>();
    // A JSON number with a fraction part, even 3.0, is neither integer nor string and ends here as
    // absent.
    if (!found->is_string())
        return std::nullopt;
    std::string_view text = found->get_ref<const std::string&>();
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    // The sign was taken off `digits` only, so a second sign or any blank fails here: "+-7" and "7
    // " are both refused.
    for (char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    // from_chars reads a leading "-" but not a "+": "+7" becomes "7" and gives 7, while "-7" is
    // passed on whole.
    if (text.front() == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still be too large: "9223372036854775808" gives a range error and counts as
    // absent.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The file's name without its last extension ("a.b.mp4" → "a.b").
std::string stem_of(const std::filesystem::path& path)
{
    return path.stem().string();
}

// True when any file of a download with this stem lies in the folder: the file itself, its
// part file, its metadata file or its pictures. A file kept after its row was deleted must
// not be overwritten, nor its pictures taken for another title's.
bool stem_on_disk(
    const std::filesystem::path& folder, const std::string& stem, std::span<const std::string> suffixes)
{
    for (const auto& suffix : suffixes) {
        std::error_code error;
        // The link itself is examined, not what it points to, so a link whose target is gone still
        // makes the stem taken.
        if (std::filesystem::exists(std::filesystem::symlink_status(folder / (stem + suffix), error)))
            return true;
    }
    return false;
}

// The file path, kind and series (or movie) id of every download row.
struct UsedPath {
    std::filesystem::path path;
    std::string kind;
    std::optional<std::int64_t> ref_id;
};

// Compares the paths as text, without touching the disk, so it also works for files not yet
// written. Whole components count: for the folder "/m/Series/A", "/m/Series/A/Season 01/x.mp4"
// lies within, but "/m/Series/AB/x.mp4" gives "../AB/x.mp4" and does not, although it starts with
// the same letters. The folder itself (".") is not within itself.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    const auto relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// True when anything but folders lies in or below the folder, or something that is no folder
// stands at its name. A folder that cannot be read counts as holding files.
bool holds_files(const std::filesystem::path& folder)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status(folder, error);
    if (error || !std::filesystem::exists(status))
        return false;
    // A link standing at the name ends up here too, even one to a folder, because the status was
    // read without following it.
    if (!std::filesystem::is_directory(status))
        return true;
    // Empty subfolders do not count, so a tree of folders left without files can be used again. An
    // error ends the loop, and the return below then answers true.
    std::filesystem::recursive_directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error))
        if (!it->is_directory(error) || error)
            return true;
    return static_cast<bool>(error);
}

// A series folder belongs to the one series whose episodes lie in it, known by their series
// id: the same name from two playlists, or two shows of one name, must not share a folder and
// its poster. A folder with files but no download rows is someone else's too.
bool series_folder_free(const std::filesystem::path& folder, const std::optional<std::int64_t>& ref_id,
    const std::vector<UsedPath>& used)
{
    // Set once a row of this very series lies in the folder. One row of another series, or of
    // anything but an episode, refuses the folder at once, whatever the other rows say. An absent
    // series id matches only another absent one.
    bool own = false;
    for (const auto& row : used) {
        if (!lies_within(row.path, folder))
            continue;
        if (row.kind != "EPISODE" || row.ref_id != ref_id)
            return false;
        own = true;
    }
    // With rows of its own, the files in the folder are expected and the disk is not looked at.
    return own || !holds_files(folder);
}

// A target whose folder and stem no other download and no file on disk uses (the side files
// are named by the stem), in a series folder of its own series; called under the writer's lock.
Result<std::filesystem::path, data::AppError> free_target(
    data::Connection& writer, const DownloadTarget& target, const std::optional<std::int64_t>& ref_id)
{
    // Rows in every state count: a queued or paused download may have no file yet, but its path is
    // already promised to it.
    auto statement
        = VEXA_TRY(data::Statement::prepare(writer, "SELECT file_path, kind, ref_id FROM downloads"));
    std::vector<UsedPath> used;
    while (VEXA_TRY(statement.step()) == data::Step::Row)
        used.push_back({ statement.text(0), statement.text(1), statement.optional_int64(2) });
    auto folder = target.folder;
    if (!target.series_name.empty()) {
        // `folder` is "{media}/Series/{name}/Season NN" here, so two steps up is the folder that
        // holds all series. Only the series part is replaced by a candidate; the season's name is
        // put back below it.
        const auto series_root = folder.parent_path().parent_path();
        const auto season = folder.filename();
        for (int n = 1;; ++n) {
            const auto series = series_root / candidate_stem(target.series_name, {}, n);
            // If series 5 already has episodes in the folder of the first candidate, another
            // episode of series 5 gets that folder again, while series 9 is refused it and goes on
            // to n = 2.
            if (series_folder_free(series, ref_id, used)) {
                folder = series / season;
                break;
            }
        }
    }
    std::set<std::pair<std::string, std::string>> taken;
    // The extension is left out on purpose: "a.mp4" and "a.mkv" in one folder would both write
    // "a.json" and "a-poster.jpg".
    for (const auto& row : used)
        taken.emplace(row.path.parent_path().string(), stem_of(row.path));
    const auto suffixes = download_file_suffixes(target.extension);
    for (int n = 1;; ++n) {
        const auto stem = candidate_stem(target.base_name, suffixes, n);
        // Both checks are needed: the rows know downloads that have written nothing yet, and the
        // disk knows files whose row is gone. The folder is settled before this loop, so a clash
        // of stems never moves an episode to another series folder.
        if (!taken.contains({ folder.string(), stem }) && !stem_on_disk(folder, stem, suffixes))
            return folder / fmt::format("{}.{}", stem, target.extension);
    }
}

// The worker enters the flag before it claims the row and removes it once the transfer has
// returned, so an entry means that the part file may still be in use.
bool download_running(Recorder& recorder, std::int64_t id)
{
    return recorder.running_downloads.with_lock([&](const FlagMap& flags) { return flags.contains(id); });
}

// Does nothing when no transfer is registered under the id; a download that is only waiting is
// held back by its row's state instead. The entry stays in the map until the worker removes it.
void set_cancel_flag(Recorder& recorder, std::int64_t id)
{
    recorder.running_downloads.with_lock([&](FlagMap& flags) {
        if (auto found = flags.find(id); found != flags.end())
            found->second->exchange(true);
    });
}

void remove_quietly(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::remove(path, error);
}

// Removes the files first and then the folders they leave empty, from the season up to the series.
// Each failure is passed over, so one missing file does not keep the others.
void remove_download_files(const std::filesystem::path& file)
{
    remove_quietly(file);
    remove_quietly(file.string() + ".part");
    const auto folder = file.parent_path();
    const auto stem = stem_of(file);
    for (const char* suffix : { ".json", "-thumb.jpg", "-poster.jpg" })
        remove_quietly(folder / (stem + suffix));
    // Movies, and episodes saved straight into "Series", stop here; the shared folders above them
    // must stay.
    if (!folder.filename().string().starts_with("Season"))
        return;
    std::error_code error;
    std::filesystem::remove(folder, error); // only when empty
    const auto series = folder.parent_path();
    // A season folder that still holds episodes, or any other season, is an entry other than
    // "poster.jpg" and keeps both the series folder and its poster. If the folder cannot be
    // listed, nothing more is removed.
    bool only_poster = true;
    for (std::filesystem::directory_iterator it(series, error), end; !error && it != end; it.increment(error))
        if (it->path().filename() != "poster.jpg")
            only_poster = false;
    if (error || !only_poster)
        return;
    remove_quietly(series / "poster.jpg");
    std::filesystem::remove(series, error);
}

} // namespace

bool is_download_address(std::string_view url)
{
    const auto colon = url.find("://");
    if (colon == std::string_view::npos)
        return false;
    const auto scheme = util::lower_ascii(url.substr(0, colon));
    return (scheme == "http" || scheme == "https") && util::address_has_host(url);
}

bool is_hls_playlist_address(std::string_view url)
{
    // The query and fragment are cut off first: "/a.M3U8?x=1" is a playlist, "/a.mp4?next=b.m3u8"
    // is not. Without either, find_first_of gives npos and the whole address is kept.
    const auto path = url.substr(0, url.find_first_of("?#"));
    return util::lower_ascii(path).ends_with(".m3u8");
}

std::string download_extension(std::string_view url)
{
    // Only the file name at the end of the path counts: the query and fragment are the
    // server's, and may hold a name of their own ("a.mkv?x=/../../e.sh" is an mkv), and a
    // dot in the host names no file.
    auto path = url.substr(0, url.find_first_of("?#"));
    if (const auto scheme = path.find("://"); scheme != std::string_view::npos) {
        path.remove_prefix(scheme + 3);
        const auto slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    const auto name = path.substr(path.rfind('/') + 1);
    // A name ending in "." or with no usable extension is saved as mp4, like one with no dot.
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos) {
        const auto tail = name.substr(dot + 1);
        // Only one to four ASCII letters or digits go into the file name, in the case they came
        // in: "MKV" stays "MKV", while the six letters of "a.backup" give "mp4".
        bool plain = !tail.empty() && tail.size() <= 4;
        for (char c : tail)
            plain = plain && is_ascii_alnum(c);
        if (plain)
            return std::string(tail);
    }
    return "mp4";
}

// The first candidate only, without asking the rows or the disk whether it is free; queue_download
// takes its path from free_target instead.
std::filesystem::path DownloadTarget::path() const
{
    return folder
        / fmt::format("{}.{}", candidate_stem(base_name, download_file_suffixes(extension), 1), extension);
}

DownloadTarget download_target(const std::filesystem::path& media, const NewDownload& download)
{
    DownloadTarget target;
    target.extension = download_extension(download.url);
    if (download.kind == "EPISODE") {
        const auto series = meta_text(download.meta, "seriesName");
        const auto season = meta_integer(download.meta, "season");
        const auto episode = meta_integer(download.meta, "episode");
        // All three are needed for a season folder. Otherwise the episode goes straight into
        // "Series" and `series_name` stays empty, which makes free_target skip the search for a
        // series folder.
        if (series && season && episode) {
            // Numbers are padded to two digits but never cut: season 3, episode 7 gives "S03E07",
            // and episode 112 of season 1 gives "S01E112".
            auto name = fmt::format("S{:02}E{:02}", *season, *episode);
            if (auto title = meta_text(download.meta, "episodeTitle"))
                name += " - " + *title;
            target.series_name = sanitize_file_name(*series);
            target.folder = media / "Series" / target.series_name / fmt::format("Season {:02}", *season);
            target.base_name = sanitize_file_name(name);
        } else {
            target.folder = media / "Series";
            target.base_name = sanitize_file_name(download.title);
        }
        return target;
    }
    std::string base = download.title;
    if (auto title = meta_text(download.meta, "title")) {
        base = *title;
        // The year is added only to a title from `meta`, and only when its digits are not in it
        // already: "Heat" with 1995 becomes "Heat (1995)", while "Heat 1995" stays as it is.
        if (auto year = meta_integer(download.meta, "year");
            year && base.find(std::to_string(*year)) == std::string::npos)
            base = fmt::format("{} ({})", base, *year);
    }
    target.folder = media / "Movies";
    target.base_name = sanitize_file_name(base);
    return target;
}

Result<std::int64_t, data::AppError> queue_download(Recorder& recorder, const NewDownload& download)
{
    if (!is_download_address(download.url))
        return std::unexpected(data::AppError::message(std::string(NOT_A_DOWNLOAD_ADDRESS_TEXT)));
    if (is_hls_playlist_address(download.url))
        return std::unexpected(data::AppError::message(std::string(HLS_NOT_DOWNLOADABLE_TEXT)));

    struct Older {
        std::int64_t id;
        std::string state;
        std::string file_path;
    };
    // The lock is held for this read alone, because resume_download and run_download_statement
    // below take it themselves.
    auto older = VEXA_TRY(
        recorder.db->with_lock([&](data::Connection& writer) -> Result<std::optional<Older>, data::AppError> {
            // IS also matches NULL with NULL, which "=" never does; with "=" a movie without an
            // episode id would not find its older row and would be queued again. Only the newest
            // match is considered.
            auto statement = VEXA_TRY(data::Statement::prepare(writer,
                "SELECT id, state, file_path FROM downloads WHERE kind=?1 AND ref_id IS ?2 AND episode_id IS "
                "?3 AND "
                "state<>'CANCELLED' ORDER BY created_at DESC LIMIT 1"));
            VEXA_TRY_VOID(statement.bind_all(download.kind, download.ref_id, download.episode_id));
            if (VEXA_TRY(statement.step()) != data::Step::Row)
                return std::optional<Older>();
            return std::optional<Older>(Older { VEXA_TRY(statement.get<std::int64_t>(0)),
                VEXA_TRY(statement.get<std::string>(1)), VEXA_TRY(statement.get<std::string>(2)) });
        }));
    if (older) {
        if (older->state == "QUEUED" || older->state == "DOWNLOADING")
            return older->id;
        if (older->state == "PAUSED" || older->state == "FAILED") {
            resume_download(recorder, older->id);
            return older->id;
        }
        // A completed row counts only while its file exists. If the file is gone, the row is
        // deleted before free_target runs, since its path would otherwise still count as taken.
        std::error_code error;
        if (older->state == "COMPLETED" && std::filesystem::exists(older->file_path, error))
            return older->id;
        (void)run_download_statement(*recorder.db, "DELETE FROM downloads WHERE id=?1", older->id);
    }

    const auto target = download_target(media_dir(recorder), download);
    std::optional<std::string> meta_text_stored;
    if (download.meta)
        meta_text_stored = download.meta->dump();
    const auto created = now_ms(recorder);
    std::filesystem::path path;
    // The path is chosen and the row inserted under one hold of the lock. Released in between, two
    // requests at once could both find the same name free and write to one file.
    const auto id = VEXA_TRY(
        recorder.db->with_lock([&](data::Connection& writer) -> Result<std::int64_t, data::AppError> {
            path = VEXA_TRY(free_target(writer, target, download.ref_id));
            auto statement = VEXA_TRY(data::Statement::prepare(writer,
                "INSERT INTO downloads (kind, ref_id, episode_id, title, cover_url, url, file_path, state, "
                "created_at, "
                "meta) VALUES (?1,?2,?3,?4,?5,?6,?7,'QUEUED',?8,?9)"));
            VEXA_TRY_VOID(statement.bind_all(download.kind, download.ref_id, download.episode_id,
                download.title, download.cover_url, download.url, path.string(), created, meta_text_stored));
            VEXA_TRY_VOID(statement.execute());
            // Read before the lock is released: another insert on this connection would change it.
            return writer.last_insert_rowid();
        }));
    allow_media_dir_scope(recorder);
    // Started only now that the row exists, because the side-file thread stores its extended
    // `meta` in the row with this id.
    if (download.meta)
        start_side_files(recorder, id, download.kind, path, *download.meta);
    emit_downloads_changed(recorder);
    // Must follow the insert. A worker about to end clears its running mark and then looks for
    // queued rows once more, so either it sees this row or this call starts a new thread.
    ensure_download_worker(recorder);
    return id;
}

// Stops a running transfer through its flag and a waiting one through its state. A cancelled
// transfer records the bytes it has but leaves the state alone, so PAUSED stands. Completed and
// failed rows are not touched.
void pause_download(Recorder& recorder, std::int64_t id)
{
    set_cancel_flag(recorder, id);
    (void)run_download_statement(*recorder.db,
        "UPDATE downloads SET state='PAUSED' WHERE id=?1 AND state IN ('QUEUED','DOWNLOADING')", id);
    emit_downloads_changed(recorder);
}

// Puts the download back in the queue rather than starting it. It keeps its creation time and so
// its place before newer ones, and the transfer goes on from the size of its part file.
void resume_download(Recorder& recorder, std::int64_t id)
{
    (void)run_download_statement(*recorder.db,
        "UPDATE downloads SET state='QUEUED', error=NULL WHERE id=?1 AND state IN ('PAUSED','FAILED')", id);
    emit_downloads_changed(recorder);
    ensure_download_worker(recorder);
}

void pause_all_downloads(Recorder& recorder)
{
    // The ids are collected first and paused after the lock is released, since pause_download
    // takes it again for each. Queued rows are included, or the worker would simply go on to the
    // next one. A failed read pauses just those found so far.
    std::vector<std::int64_t> ids = recorder.db->with_lock([](data::Connection& writer) {
        std::vector<std::int64_t> found;
        auto statement = data::Statement::prepare(
            writer, "SELECT id FROM downloads WHERE state IN ('QUEUED','DOWNLOADING')");
        if (!statement)
            return found;
        while (true) {
            auto step = statement->step();
            if (!step || *step != data::Step::Row)
                break;
            if (auto id = statement->get<std::int64_t>(0))
                found.push_back(*id);
        }
        return found;
    });
    for (auto id : ids)
        pause_download(recorder, id);
}

// One statement is enough here, unlike pausing, because no running transfer has to be reached
// through its flag.
void resume_all_downloads(Recorder& recorder)
{
    (void)run_download_statement(
        *recorder.db, "UPDATE downloads SET state='QUEUED', error=NULL WHERE state IN ('PAUSED','FAILED')");
    emit_downloads_changed(recorder);
    ensure_download_worker(recorder);
}

// An unfinished download always loses its files, whatever `delete_file` says; a completed one
// keeps them unless it is true. The call blocks while it waits for a running transfer. An id
// without a row still succeeds.
Result<void, data::AppError> delete_download(Recorder& recorder, std::int64_t id, bool delete_file)
{
    set_cancel_flag(recorder, id);
    struct Stored {
        std::string file_path;
        std::string state;
    };
    auto stored = VEXA_TRY(recorder.db->with_lock(
        [&](data::Connection& writer) -> Result<std::optional<Stored>, data::AppError> {
            auto statement = VEXA_TRY(
                data::Statement::prepare(writer, "SELECT file_path, state FROM downloads WHERE id=?1"));
            VEXA_TRY_VOID(statement.bind(1, id));
            if (VEXA_TRY(statement.step()) != data::Step::Row)
                return std::optional<Stored>();
            return std::optional<Stored>(
                Stored { VEXA_TRY(statement.get<std::string>(0)), VEXA_TRY(statement.get<std::string>(1)) });
        }));
    if (stored && (stored->state != "COMPLETED" || delete_file)) {
        recorder.clock->sleep(200ms, {});
        // A transfer still running could create the part file again after it was removed:
        // wait (at most 10 s of real time) until the worker has let go of it.
        for (int waited = 0; waited < 200 && download_running(recorder, id); ++waited)
            std::this_thread::sleep_for(50ms);
        remove_download_files(stored->file_path);
    }
    // The row goes last: while it stands, free_target treats its path as taken, so no new download
    // can be given the name while the old files are being removed.
    VEXA_TRY_VOID(run_download_statement(*recorder.db, "DELETE FROM downloads WHERE id=?1", id));
    emit_downloads_changed(recorder);
    return {};
}

// Any failure reads as "not downloaded". The episode id is compared with IS so that an absent one
// matches the NULL of a movie's row.
std::optional<std::string> completed_download_path(Recorder& recorder, std::string_view kind,
    std::int64_t ref_id, const std::optional<std::string>& episode_id)
{
    auto path = recorder.db->with_lock([&](data::Connection& writer) -> std::optional<std::string> {
        auto statement = data::Statement::prepare(writer,
            "SELECT file_path FROM downloads WHERE state='COMPLETED' AND kind=?1 AND ref_id=?2 AND "
            "(episode_id IS ?3) "
            "ORDER BY created_at DESC LIMIT 1");
        if (!statement || !statement->bind_all(kind, ref_id, episode_id))
            return std::nullopt;
        auto step = statement->step();
        if (!step || *step != data::Step::Row)
            return std::nullopt;
        auto text = statement->get<std::string>(0);
        return text ? std::optional<std::string>(*text) : std::nullopt;
    });
    std::error_code error;
    // The row may outlive its file, so the disk has the last word. Only the newest completed row
    // is tried; an older one is not looked up when its file is missing.
    if (!path || !std::filesystem::exists(*path, error))
        return std::nullopt;
    return path;
}

std::filesystem::path folder_to_open(Recorder& recorder)
{
    return shown_media_dir(recorder);
}

} // namespace vexa::recording
