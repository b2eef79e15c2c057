// A fake Xtream-codes panel on 127.0.0.1: "player_api.php" answers the login and the list
// actions from one provider's real answers in the shared test data, and the detail actions
// (series info, movie info, programme listing) from the hand-made fixtures of the playlist
// tests; "xmltv.php" and the stream paths answer small bodies. A login with other
// credentials gets what panels answer then: an account record with "auth": 0. Any action may
// be given another answer for a test.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.h"

namespace vexa::data {
class Writer;
}

namespace vexa::test {

class FakeXtreamServer {
public:
    // `provider` names a folder of the shared test data's "xtream" folder.
    explicit FakeXtreamServer(std::string provider = "hellraiser");

    std::string origin() const { return m_http.origin(); }
    FakeHttpServer& http() { return m_http; }

    // The account that logs in; any other pair is refused.
    std::string username = "user";
    std::string password = "pass";
    // Merged into the fixture's "user_info" for a good login (a status, an expiry).
    nlohmann::json user_info_changes = nlohmann::json::object();

    // Answers `action` (an empty action is the login) with this reply or handler from now on.
    void answer(const std::string& action, FakeReply reply);
    void answer(const std::string& action, FakeHttpServer::Handler handler);

    // Back to the fixtures' answers for every action.
    void clear_answers();

    // The player_api requests made for an action so far.
    std::vector<FakeRequest> requests_for_action(std::string_view action) const;

    // The body a fixture answers for an action (without overrides); a detail fixture for the
    // detail actions.
    std::string fixture_body(const std::string& action) const;

private:
    FakeReply api_reply(const FakeRequest& request);

    std::string m_provider;
    FakeHttpServer m_http;
    std::mutex m_mutex; // guards the overrides
    std::map<std::string, FakeHttpServer::Handler> m_overrides;
};

// Adds an Xtream playlist that logs in to the panel as its account; answers its id.
std::int64_t add_xtream_playlist(data::Writer& writer, const FakeXtreamServer& panel, bool live_only = false);

} // namespace vexa::test
