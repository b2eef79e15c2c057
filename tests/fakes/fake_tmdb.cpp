#include "fakes/fake_tmdb.h"

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "test_support.h"

namespace vexa::test {
namespace {

using nlohmann::json;

struct Recorded {
    std::string file;
    int status = 200;
    std::map<std::string, std::string> params;
};

// The recorded answers by path.
using Recordings = std::map<std::string, std::vector<Recorded>>;

std::shared_ptr<const Recordings> load_recordings()
{
    auto recordings = std::make_shared<Recordings>();
    const json index = json::parse(read_file(testdata("tmdb/_index.json")));
    for (const auto& entry : index) {
        Recorded recorded { entry["file"], entry["status"], {} };
        for (const auto& [key, value] : entry["params"].items())
            recorded.params[key] = value.get<std::string>();
        (*recordings)[entry["path"].get<std::string>()].push_back(std::move(recorded));
    }
    return recordings;
}

// The recording whose query matches most of the request's (language and paging aside, a
// recorded parameter the request lacks rules it out).
const Recorded* best_recording(const std::vector<Recorded>& candidates, const FakeRequest& request)
{
    const Recorded* best = nullptr;
    int best_score = -1;
    for (const auto& candidate : candidates) {
        int score = 0;
        bool fits = true;
        for (const auto& [key, value] : candidate.params) {
            if (request.param(key) == value)
                ++score;
            else if (key != "language" && key != "page" && key != "append_to_response")
                fits = false;
        }
        if (fits && score > best_score) {
            best = &candidate;
            best_score = score;
        }
    }
    return best;
}

std::string trending_for(const std::string& path)
{
    return path.starts_with("/3/movie/") ? "trending_movie_week.json" : "trending_tv_week.json";
}

FakeReply answer(const Recordings& recordings, const std::string& path, const FakeRequest& request)
{
    if (!FakeTmdb::authorised(request))
        return FakeTmdb::unauthorised();
    auto found = recordings.find(path);
    if (found == recordings.end())
        return FakeReply::json(
            R"({"success":false,"status_code":34,"status_message":"The resource you requested could not be found."})",
            404);
    const Recorded* recorded = best_recording(found->second, request);
    if (recorded == nullptr)
        recorded = &found->second.front();
    json body = FakeTmdb::fixture(recorded->file);
    if (auto append = request.param("append_to_response"); append && body.is_object()) {
        std::string sections = *append;
        std::size_t start = 0;
        while (start <= sections.size()) {
            const auto comma = std::min(sections.find(',', start), sections.size());
            const std::string section = sections.substr(start, comma - start);
            start = comma + 1;
            if (section == "recommendations") {
                body[section] = FakeTmdb::fixture(trending_for(path));
                continue;
            }
            auto sub = recordings.find(path + "/" + section);
            if (sub != recordings.end())
                body[section] = FakeTmdb::fixture(sub->second.front().file);
        }
    }
    return FakeReply::json(body.dump(), recorded->status);
}

} // namespace

bool FakeTmdb::authorised(const FakeRequest& request)
{
    if (request.header("Authorization") == std::string("Bearer ") + TOKEN)
        return true;
    return request.param("api_key") == std::string(API_KEY);
}

FakeReply FakeTmdb::unauthorised()
{
    return FakeReply::json(
        R"({"status_code":7,"status_message":"Invalid API key: You must be granted a valid key.","success":false})",
        401);
}

json FakeTmdb::fixture(const std::string& file)
{
    return json::parse(read_file(testdata("tmdb/" + file)));
}

FakeTmdb::FakeTmdb()
{
    auto recordings = load_recordings();
    for (const auto& [path, recorded] : *recordings) {
        m_server.route(path, [recordings, path = path](const FakeRequest& request) {
            return answer(*recordings, path, request);
        });
    }
    // Recommendations asked for on their own.
    for (const auto& path : { std::string("/3/movie/47964"), std::string("/3/tv/1396") }) {
        m_server.route(path + "/recommendations", [path](const FakeRequest& request) {
            if (!authorised(request))
                return unauthorised();
            return FakeReply::json(fixture(trending_for(path)).dump());
        });
    }
}

json FakeCinemeta::fixture(const std::string& file)
{
    return json::parse(read_file(std::filesystem::path(VEXA_TEST_SOURCE_DIR) / "meta/data/cinemeta" / file));
}

FakeCinemeta::FakeCinemeta()
{
    const auto folder = std::filesystem::path(VEXA_TEST_SOURCE_DIR) / "meta/data/cinemeta";
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        const std::string name = file.path().stem().string(); // "movie_tt1606378"
        const auto underscore = name.find('_');
        if (underscore == std::string::npos)
            continue;
        m_server.route("/meta/" + name.substr(0, underscore) + "/" + name.substr(underscore + 1) + ".json",
            FakeReply::json(read_file(file.path())));
    }
}

} // namespace vexa::test
