#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account/account_error.h"
#include "account/identity_setup.h"
#include "account/panel_client.h"
#include "data/local_playlist_copy.h"
#include "data/playlist.h"
#include "data/playlist_store.h"
#include "data/tmdb_key_seal.h"
#include "guide/epg_source_store.h"
#include "guide/guide_import.h"
#include "meta/meta_frame.h"
#include "net/byte_source.h"
#include "net/http_get_text.h"
#include "net/http_status.h"
#include "net/net_error.h"
#include "playlist/playlist_error.h"
#include "recording/download_worker.h"
#include "recording/downloads.h"
#include "recording/own_connection.h"
#include "recording/recording_worker.h"
#include "recording/recordings.h"
#include "subtitles/opensubtitles_client.h"
#include "subtitles/subtitles_error.h"
#include "test_support.h"
#include "util/subtitle_format.h"
#include "xtream/xtream_client.h"

namespace vexa::app {
namespace {

namespace fs = std::filesystem;

// The sentences the core words for the user reach the page as the core wrote them; the page
// shows each in its own language through its table of them, web/src/lib/i18n/core-texts.json,
// which holds each sentence as a template: the core's words, and "{name}" where a value
// stands. This lists what the core can send, from the text functions of each area over every
// input that changes their words and from the areas' named sentences, and holds it against
// the table both ways: a sentence missing from the table would reach the user in English,
// and a template no longer sent is dead weight in eight languages.

// What stands where a value goes: the text functions are called with these, and each is
// turned back into its placeholder.
constexpr std::string_view DETAIL = "\x01detail\x01";
constexpr std::string_view ERROR = "\x01error\x01";
constexpr std::string_view REASON = "\x01reason\x01";

struct Texts {
    std::map<std::string, std::string> templates; // template → where it came from

    void add(std::string text, std::string_view from,
        std::initializer_list<std::pair<std::string_view, std::string_view>> values = {})
    {
        for (const auto& [value, name] : values) {
            for (auto at = text.find(value); at != std::string::npos; at = text.find(value, at + name.size()))
                text.replace(at, value.size(), fmt_placeholder(name));
        }
        templates.emplace(std::move(text), std::string(from));
    }

    // Every status from 0 to 999 through a text function. A wording that several statuses
    // share once their digits are "{status}" carries the status as a value; one that only a
    // single status gives ("File not found on the server (404).") is a sentence of its own.
    template <typename Fn> void add_statuses(std::string_view from, Fn&& text_of)
    {
        std::map<std::string, std::vector<std::string>> wordings;
        for (int status = 0; status <= 999; ++status) {
            std::string text = text_of(static_cast<std::uint16_t>(status));
            std::string wording = text;
            const std::string digits = std::to_string(status);
            if (const auto at = wording.find(digits); at != std::string::npos)
                wording.replace(at, digits.size(), "{status}");
            wordings[wording].push_back(std::move(text));
        }
        for (auto& [wording, raw] : wordings)
            templates.emplace(raw.size() == 1 ? raw.front() : wording, std::string(from));
    }

    static std::string fmt_placeholder(std::string_view name) { return "{" + std::string(name) + "}"; }
};

net::NetError connect_error(std::string_view cause)
{
    return net::make_net_error(net::NetErrorKind::Connect, "connect failed", { std::string(cause) });
}

Texts core_texts()
{
    Texts texts;

    // The shared HTTP clients.
    for (const auto& error : { net::make_net_error(net::NetErrorKind::Timeout, "timed out"),
             connect_error("Could not resolve host: example.invalid"), connect_error("Connection refused"),
             connect_error("SSL certificate problem"), connect_error("no route to host") })
        texts.add(net::friendly_network_error(error), "friendly_network_error");
    for (const auto kind : { net::NetErrorKind::Other, net::NetErrorKind::Cancelled })
        texts.add(net::friendly_network_error(net::make_net_error(kind, DETAIL)), "friendly_network_error",
            { { DETAIL, "detail" } });
    texts.add_statuses("playlist_http_error", net::playlist_http_error);
    texts.add_statuses("guide_http_error", net::guide_http_error);
    texts.add(net::download_interrupted_text(REASON), "download_interrupted_text", { { REASON, "reason" } });
    for (const std::size_t size : { std::size_t { 16 } << 20, std::size_t { 512 } << 10 })
        texts.add(net::answer_too_large_text(size), "answer_too_large_text",
            { { "16 MB", "size" }, { "512 KB", "size" } });
    texts.add(net::cannot_open_file_text(REASON), "cannot_open_file_text", { { REASON, "error" } });

    // Playlist loads and Xtream-codes accounts.
    texts.add(playlist::database_error_text(DETAIL), "database_error_text", { { DETAIL, "detail" } });
    texts.add(playlist::not_a_playlist_text(playlist::NOT_A_PLAYLIST_TEXT), "not_a_playlist_text");
    for (const auto text :
        { playlist::CANCELLED_TEXT, playlist::NO_URL_TEXT, playlist::EMPTY_PLAYLIST_TEXT,
            playlist::SAVE_FAILED_TEXT, playlist::LOAD_STOPPED_TEXT, playlist::NO_SUCH_PLAYLIST_TEXT,
            playlist::STORAGE_FULL_TEXT, playlist::NO_SERVER_TEXT, playlist::NO_USERNAME_TEXT,
            playlist::NO_PASSWORD_TEXT, playlist::LOGIN_UNEXPECTED_TEXT, playlist::CATALOGUE_INTERRUPTED_TEXT,
            data::INVALID_PLAYLIST_ADDRESS_TEXT, data::SEAL_FAILED_TEXT, xtream::AUTH_FAILED_TEXT })
        texts.add(std::string(text), "playlist");
    texts.add(data::cannot_read_text(DETAIL, REASON), "cannot_read_text",
        { { DETAIL, "source" }, { REASON, "reason" } });
    for (const auto kind : { xtream::XtreamError::Kind::Unexpected, xtream::XtreamError::Kind::Cancelled })
        texts.add(xtream::xtream_error_text({ kind, {} }), "xtream_error_text");
    // 1700000000 is Nov 14, 2023; "weird" is a provider's status of its own.
    const auto refusal = [&](std::optional<std::string> status, std::optional<std::string> expiry) {
        xtream::UserInfo info;
        info.status = std::move(status);
        info.exp_date = std::move(expiry);
        auto checked = xtream::check_account_status(info, 1'800'000'000'000);
        ASSERT_FALSE(checked.has_value());
        texts.add(xtream::xtream_error_text(checked.error()), "check_account_status",
            { { "Nov 14, 2023", "date" }, { "weird", "status" } });
    };
    refusal("Banned", std::nullopt);
    refusal("disabled", std::nullopt);
    refusal("expired", std::nullopt);
    refusal("expired", "1700000000");
    refusal("Active", "1700000000");
    refusal("weird", std::nullopt);

    // The guide's sources.
    texts.add(std::string(guide::NO_GUIDE_SOURCE_TEXT), "guide");
    texts.add(std::string(guide::UNFINISHED_IMPORT_TEXT), "guide");

    // The device service and the account's own refusals.
    texts.add_statuses("panel_status_message", account::panel_status_message);
    for (const auto text :
        { account::RATE_LIMITED_TEXT, account::UNEXPECTED_TEXT, account::NO_SERVICE_TEXT,
            account::PLAYLIST_REJECTED_TEXT, account::CHANGE_REJECTED_TEXT, account::PIN_NOT_SET_TEXT,
            account::PIN_NOT_PROTECTED_TEXT, account::INSTALL_RUNNING_TEXT, account::INSTALL_FROM_FILE_TEXT })
        texts.add(std::string(text), "account");
    texts.add(account::fmt_panel_error(account::PanelError::unexpected()), "fmt_panel_error");
    texts.add(account::account_owned_setting_text("device_key"), "account_owned_setting_text",
        { { "device_key", "key" } });

    // Downloads.
    texts.add_statuses("download_http_error", recording::download_http_error);
    const std::error_code io_error(EIO, std::system_category());
    const std::string io_text = io_error.message();
    texts.add(
        recording::write_error_text(std::make_error_code(std::errc::no_space_on_device)), "write_error_text");
    texts.add(recording::write_error_text(io_error), "write_error_text", { { io_text, "error" } });
    texts.add(recording::finish_error_text(io_error), "finish_error_text", { { io_text, "error" } });
    texts.add(recording::create_error_text(DETAIL, ERROR), "create_error_text",
        { { DETAIL, "folder" }, { ERROR, "error" } });
    texts.add(recording::open_error_text(ERROR), "open_error_text", { { ERROR, "error" } });
    for (const auto text : { recording::WRONG_PART_TEXT, recording::NO_REST_TEXT,
             recording::CHANGED_FILE_TEXT, recording::EARLY_END_TEXT, recording::NOT_A_DOWNLOAD_ADDRESS_TEXT,
             recording::HLS_NOT_DOWNLOADABLE_TEXT })
        texts.add(std::string(text), "downloads");

    // Recordings.
    for (const auto text :
        { recording::NOT_A_STREAM_TEXT, recording::STILL_FINISHING_TEXT, recording::NOTHING_RECORDED_TEXT,
            recording::STREAM_ENDED_TEXT, recording::STREAM_DISCONNECTING_TEXT })
        texts.add(std::string(text), "recordings");
    texts.add(recording::cannot_write_text(DETAIL, ERROR), "cannot_write_text",
        { { DETAIL, "file" }, { ERROR, "error" } });
    texts.add(
        recording::stopped_unexpectedly_text(REASON), "stopped_unexpectedly_text", { { REASON, "reason" } });
    texts.add(recording::could_not_start_text(REASON), "could_not_start_text", { { REASON, "reason" } });
    // The reason phrase is the status's own English name, shown as it stands.
    for (const std::uint16_t status : { 404, 503 })
        texts.add(recording::server_returned_text(status), "server_returned_text",
            { { std::to_string(status), "status" }, { net::http_reason_phrase(status), "phrase" } });

    // The subtitle service. A status the service words itself (400, 406 and the others with a
    // message) is its text, not ours: only the wordings without one are listed.
    for (const auto label : { subtitles::DOWNLOAD_LABEL, subtitles::SEARCH_LABEL, subtitles::ACCOUNT_LABEL,
             subtitles::SIGN_OUT_LABEL, subtitles::SIGN_IN_LABEL })
        texts.add_statuses("os_status_error", [&](std::uint16_t status) {
            return subtitles::os_status_error(status, std::nullopt, label).message;
        });
    for (const auto& error : { net::make_net_error(net::NetErrorKind::Timeout, "timed out"),
             connect_error("SSL certificate problem"), connect_error("Could not resolve host"),
             net::make_net_error(net::NetErrorKind::Other, "the body was cut off") })
        texts.add(subtitles::os_network_error_message(error).message, "os_network_error_message");
    texts.add(subtitles::not_configured_error().message, "not_configured_error");
    texts.add(subtitles::not_a_subtitle_text(), "not_a_subtitle_text",
        { { util::SUBTITLE_FORMATS_TEXT, "formats" } });
    texts.add_statuses("fetch_failed_text", subtitles::fetch_failed_text);
    for (const auto text : { subtitles::ARCHIVE_WITHOUT_SUBTITLE_TEXT, subtitles::SUBTITLE_TOO_LARGE_TEXT,
             subtitles::EMPTY_LINK_TEXT, subtitles::LINK_NOT_WEB_TEXT, subtitles::EMPTY_SUBTITLE_TEXT,
             subtitles::NO_SUCH_MOVIE_TEXT, subtitles::NO_SUCH_SERIES_TEXT, subtitles::TITLE_TOO_SHORT_TEXT,
             subtitles::LOGIN_REQUIRED_TEXT, subtitles::USERNAME_NOT_EMAIL_TEXT })
        texts.add(std::string(text), "subtitles");

    // Metadata.
    for (const auto text : { meta::NOT_ON_TMDB_TEXT, meta::NOT_ON_CINEMETA_TEXT, meta::TMDB_BUSY_TEXT,
             meta::TMDB_KEY_REFUSED_TEXT, meta::NO_SUCH_MOVIE_TEXT, meta::NO_SUCH_SERIES_TEXT,
             meta::NO_SUCH_TITLE_TEXT, meta::NO_TMDB_KEY_TEXT, meta::unreadable_tmdb_key_message(),
             data::TMDB_KEY_NOT_SEALED_TEXT })
        texts.add(std::string(text), "meta");
    for (const auto service : { "TMDB", "Cinemeta" })
        texts.add_statuses("service_status_text",
            [&](std::uint16_t status) { return meta::service_status_text(service, status); });
    return texts;
}

std::set<std::string> page_templates()
{
    const fs::path table
        = fs::path(VEXA_TEST_SOURCE_DIR).parent_path() / "web" / "src" / "lib" / "i18n" / "core-texts.json";
    const auto parsed = nlohmann::json::parse(test::read_file(table));
    std::set<std::string> templates;
    for (const auto& entry : parsed.items()) {
        const bool core_key
            = entry.value().is_string() && entry.value().get<std::string>().starts_with("core.");
        EXPECT_TRUE(core_key) << entry.key();
        templates.insert(entry.key());
    }
    return templates;
}

TEST(CoreTexts, EverySentenceTheCoreSendsIsInThePagesTable)
{
    const Texts sent = core_texts();
    const std::set<std::string> table = page_templates();
    std::vector<std::string> missing;
    for (const auto& [text, from] : sent.templates)
        if (!table.contains(text))
            missing.push_back(from + ": \"" + text + "\"");
    EXPECT_EQ(missing, std::vector<std::string> {}) << "add these to web/src/lib/i18n/core-texts.json";
    std::vector<std::string> stale;
    for (const auto& text : table)
        if (!sent.templates.contains(text))
            stale.push_back(text);
    EXPECT_EQ(stale, std::vector<std::string> {}) << "no text function or named sentence gives these";
}

} // namespace
} // namespace vexa::app
