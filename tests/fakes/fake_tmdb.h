// A loopback TMDB API answering from the recorded answers in the shared test data
// (tmdb/_index.json lists each file with its path and query). A details request with
// append_to_response gets the recorded sub-answers merged in under their section names, as
// the real service does; "recommendations" are served from the recorded weekly trending list
// of the same kind, as no recommendations were recorded. Every request must carry one of the
// accepted credentials (bearer token or api_key), else it is answered 401 like TMDB does.
// Tests script other answers through server().route(), which replaces a path's route.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.h"

namespace vexa::test {

class FakeTmdb {
public:
    FakeTmdb();

    // The API origin ("http://127.0.0.1:PORT"); requests go to origin + "/3" + path.
    std::string origin() const { return m_server.origin(); }
    FakeHttpServer& server() { return m_server; }

    // The credentials the fake accepts; tests set the program's defaults or keys to these.
    static constexpr const char* TOKEN
        = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ2ZXhhLXRlc3QifQ.c2lnbmVkLWJ5LXRlc3Q";
    static constexpr const char* API_KEY = "0123456789abcdef0123456789abcdef";

    // Whether a request carries one of the accepted credentials (scripted routes check it too).
    static bool authorised(const FakeRequest& request);
    // The answer TMDB gives a request without an accepted credential.
    static FakeReply unauthorised();

    // A recorded answer by file name ("movie_47964.json").
    static nlohmann::json fixture(const std::string& file);

private:
    FakeHttpServer m_server;
};

// A loopback Cinemeta answering /meta/{kind}/{id}.json from the hand-written entries in
// tests/meta/data/cinemeta/ ("{kind}_{id}.json"); other paths answer 404.
class FakeCinemeta {
public:
    FakeCinemeta();

    std::string origin() const { return m_server.origin(); }
    FakeHttpServer& server() { return m_server; }

    static nlohmann::json fixture(const std::string& file);

private:
    FakeHttpServer m_server;
};

} // namespace vexa::test
