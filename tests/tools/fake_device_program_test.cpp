// vexa_fake_device as the page's tests use it: started on its own, then `vexa-dev serve`
// started with its CA, pointed at it by its settings, and driven over the bridge.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "test_support.h"

extern char** environ;

namespace vexa::test {
namespace {

using nlohmann::json;

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// A program running with its standard output in a file, stopped with SIGTERM at the end.
class Program {
public:
    Program(std::vector<std::string> args, const std::filesystem::path& out)
    {
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

private:
    pid_t m_pid = 0;
};

// The first line the program printed, waiting for it with a generous ceiling: a served core
// sets up its library before it prints, which a loaded machine can stretch past a minute.
std::string first_line(const std::filesystem::path& out)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
        text = read_file(out);
        if (const auto end = text.find('\n'); end != std::string::npos)
            return text.substr(0, end);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
}

// POST /ipc/NAME as the page's bridge sends it: the status and the answer's JSON.
std::pair<long, json> call(int port, const std::string& name, const json& args)
{
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/ipc/" + name;
    const std::string body = args.dump();
    std::string answer;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return { status, json::parse(answer, nullptr, false) };
}

TEST(FakeDeviceProgram, AServedCoreTrustingItsCaTalksToIt)
{
    ScopedXdg xdg;
    TempDir output;
    Program device({ std::string(VEXA_BINARY_DIR) + "/vexa_fake_device" }, output.path() / "device.txt");
    const json ready = json::parse(first_line(output.path() / "device.txt"), nullptr, false);
    ASSERT_TRUE(ready.is_object()) << read_file(output.path() / "device.txt");
    ASSERT_TRUE(ready["origin"].get<std::string>().starts_with("https://127.0.0.1:"));
    ASSERT_TRUE(std::filesystem::exists(ready["caFile"].get<std::string>()));

    ScopedEnv trust("VEXA_TEST_CA_FILE", ready["caFile"].get<std::string>());
    Program serve(
        { std::string(VEXA_BINARY_DIR) + "/vexa-dev", "serve", "--port", "0" }, output.path() / "serve.txt");
    const std::string line = first_line(output.path() / "serve.txt");
    const auto at = line.find("127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << line;
    const int port = std::stoi(line.substr(at + 10));

    for (const auto& [key, value] : ready["settings"].items())
        ASSERT_EQ(call(port, "settings_set", { { "key", key }, { "value", value } }).first, 200);
    EXPECT_EQ(call(port, "account_refresh", json::object()), (std::pair<long, json> { 200, nullptr }));
    const auto added = call(port, "playlist_add_remote",
        { { "playlist", { { "name", "Panel" }, { "type", "M3U" }, { "url", "http://a.test/list.m3u" } } },
            { "pin", nullptr } });
    ASSERT_EQ(added.first, 200) << added.second.dump();
    const auto listed = call(port, "playlist_get", { { "id", added.second } });
    EXPECT_EQ(listed.second["remoteId"], "pl-1") << listed.second.dump();
}

} // namespace
} // namespace vexa::test
