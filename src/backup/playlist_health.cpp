/*
 * Sorts playlists into health classes from their row counts and the account record kept in their
 * preferences. For each playlist the counts are read first, then the demo address, the account and
 * emptiness are tested in that order, and the first that applies decides. The search for usable
 * playlists runs the same classification and filters its result. A count or account record that
 * cannot be read does not stop the run: it stands as 0 or as no record.
 */
#include "backup/playlist_health.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "data/channel_summary_store.h"
#include "data/playlist_store.h"
#include "data/prefs_store.h"
#include "data/statement.h"
#include "util/json_repeated_fields.h"
#include "util/white_space.h"
#include "xtream/xtream_client.h"

namespace vexa::backup {
namespace {

constexpr std::string_view DEMO_URL = "vexa://demo";
constexpr std::string_view USER_INFO_PREF = "xtream_user_info";
// The stored account record's fields; one given twice makes the record unreadable.
constexpr std::string_view USER_INFO_FIELDS[] = { "username", "status", "exp_date", "is_trial", "active_cons",
    "max_connections", "allowed_output_formats" };

std::optional<xtream::UserInfo> stored_user_info(data::Connection& db, std::int64_t playlist_id)
{
    // A failed read and a missing preference both end as no record, and a playlist without a
    // record is never called expired.
    const auto text = data::playlist_pref_get(db, playlist_id, USER_INFO_PREF);
    if (!text || !*text)
        return std::nullopt;
    auto value = util::parse_refusing_repeated_fields(**text, USER_INFO_FIELDS);
    if (!value)
        return std::nullopt;
    auto info = xtream::read_user_info(*value);
    if (!info)
        return std::nullopt;
    return std::move(*info);
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b)
{
    // Folds A to Z only, so the result does not depend on the locale and other bytes must match
    // exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::int64_t unix_now_seconds()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives 0, and then no expiry counts as past.
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// A provider that no longer serves the account says so in its status ("Banned", "Disabled",
// "Expired") or by an expiry time in the past; an "Active" account still runs out at its expiry.
bool account_expired(const xtream::UserInfo& info)
{
    const std::string_view status = info.status ? util::trim_white_space(*info.status) : std::string_view {};
    // A status other than "active" decides at once, whatever the expiry says; a missing or blank
    // one leaves the decision to the date.
    if (!status.empty() && !equals_ascii_case_insensitive(status, "active"))
        return true;
    if (!info.exp_date)
        return false;
    const auto expiry = xtream::parse_decimal_i64(util::trim_white_space(*info.exp_date));
    // Text that is no number, 0 and negative values mean no known expiry. An expiry equal to the
    // current second has not passed yet.
    return expiry && *expiry > 0 && *expiry < unix_now_seconds();
}

} // namespace

nlohmann::ordered_json backup_playlist_json(const BackupPlaylist& playlist)
{
    // The ordered type keeps the keys as inserted here, where plain nlohmann::json would sort them
    // by name.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = playlist.id;
    out["name"] = playlist.name;
    out["status"] = playlist.status;
    out["live"] = playlist.live;
    out["movies"] = playlist.movies;
    out["series"] = playlist.series;
    return out;
}

std::int64_t count_playlist_rows(data::Connection& db, std::string_view table, std::int64_t playlist_id)
{
    // A bound parameter can stand only for a value, so the table name goes into the SQL text and
    // the id is bound.
    const auto count = data::query_int64(
        db, fmt::format("SELECT COUNT(*) FROM {} WHERE playlist_id=?1", table), playlist_id);
    return count.value_or(0);
}

Result<std::vector<BackupPlaylist>, std::string> classify_playlist_health(data::Connection& db)
{
    auto playlists = data::list_playlists(db);
    if (!playlists)
        return std::unexpected(data::app_error_text(playlists.error()));
    std::vector<BackupPlaylist> out;
    out.reserve(playlists->size());
    for (auto& playlist : *playlists) {
        BackupPlaylist health;
        health.id = playlist.id;
        health.name = std::move(playlist.name);
        // Hidden channels count too; the summary by group answers without reading the rows.
        health.live = data::count_channels_in_groups(db, " WHERE playlist_id = ?1",
            std::vector<data::SqlParam> { playlist.id }, data::HiddenChannels::Included)
                          .value_or(0);
        health.movies = count_playlist_rows(db, "vod", playlist.id);
        health.series = count_playlist_rows(db, "series", playlist.id);
        // Tested before the account and the counts, so a demo playlist never becomes "ok", however
        // many rows it has. The status is a view and is given only string literals, which outlive
        // the record.
        if (playlist.url && *playlist.url == DEMO_URL) {
            health.status = "demo";
        } else if (const auto info = stored_user_info(db, playlist.id); info && account_expired(*info)) {
            health.status = "expired";
        } else {
            // Failed counts are 0 here, so a playlist whose three counts all fail reads "empty"
            // and is not offered as a backup.
            health.status = health.live + health.movies + health.series == 0 ? "empty" : "ok";
        }
        out.push_back(std::move(health));
    }
    return out;
}

Result<std::vector<UsablePlaylist>, std::string> usable_backup_playlists(
    data::Connection& db, std::span<const std::int64_t> exclude)
{
    std::vector<UsablePlaylist> usable;
    for (auto& playlist : VEXA_TRY(classify_playlist_health(db))) {
        if (playlist.status == "ok"
            && std::find(exclude.begin(), exclude.end(), playlist.id) == exclude.end())
            usable.emplace_back(playlist.id, std::move(playlist.name));
    }
    return usable;
}

} // namespace vexa::backup
