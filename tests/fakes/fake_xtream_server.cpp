#include "fakes/fake_xtream_server.h"

#include "data/playlist_store.h"
#include "data/writer.h"
#include "test_support.h"

namespace vexa::test {

FakeXtreamServer::FakeXtreamServer(std::string provider)
    : m_provider(std::move(provider))
{
    m_http.route("/player_api.php", [this](const FakeRequest& request) { return api_reply(request); });
    m_http.route("/xmltv.php", FakeReply::text("<?xml version=\"1.0\"?><tv></tv>"));
}

std::string FakeXtreamServer::fixture_body(const std::string& action) const
{
    if (action == "get_series_info" || action == "get_vod_info" || action == "get_simple_data_table")
        return read_file(std::filesystem::path(VEXA_TEST_SOURCE_DIR) / "playlist" / "data"
            / ("xtream_" + action.substr(4) + ".json"));
    return read_file(testdata("xtream/" + m_provider + "/" + (action.empty() ? "auth" : action) + ".json"));
}

void FakeXtreamServer::answer(const std::string& action, FakeReply reply)
{
    answer(action, [reply](const FakeRequest&) { return reply; });
}

void FakeXtreamServer::answer(const std::string& action, FakeHttpServer::Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_overrides[action] = std::move(handler);
}

void FakeXtreamServer::clear_answers()
{
    std::lock_guard lock(m_mutex);
    m_overrides.clear();
}

std::vector<FakeRequest> FakeXtreamServer::requests_for_action(std::string_view action) const
{
    std::vector<FakeRequest> found;
    for (auto& request : m_http.requests_for("/player_api.php"))
        if (request.param("action").value_or("") == action)
            found.push_back(std::move(request));
    return found;
}

FakeReply FakeXtreamServer::api_reply(const FakeRequest& request)
{
    const std::string action = request.param("action").value_or("");
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_overrides.find(action); it != m_overrides.end())
            return it->second(request);
    }
    if (request.param("username") != username || request.param("password") != password)
        return FakeReply::json(action.empty() ? R"({"user_info":{"auth":0}})" : "[]");
    if (action.empty()) {
        nlohmann::json auth = nlohmann::json::parse(fixture_body(""));
        auth["user_info"]["username"] = username;
        auth["user_info"]["password"] = password;
        // The captured accounts have long expired; the fake's account runs until 2100.
        auth["user_info"]["exp_date"] = "4102444800";
        auth["user_info"].update(user_info_changes);
        return FakeReply::json(auth.dump());
    }
    return FakeReply::json(fixture_body(action));
}

std::int64_t add_xtream_playlist(data::Writer& writer, const FakeXtreamServer& panel, bool live_only)
{
    data::NewPlaylist playlist;
    playlist.name = "Panel";
    playlist.kind = data::PlaylistKind::Xtream;
    playlist.xtream_server = panel.origin();
    playlist.xtream_username = panel.username;
    playlist.xtream_password = panel.password;
    playlist.live_only = live_only;
    return writer.with_lock(
        [&](data::Connection& db) { return data::insert_playlist(db, playlist).value(); });
}

} // namespace vexa::test
