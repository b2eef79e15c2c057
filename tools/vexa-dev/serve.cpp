// vexa-dev serve: the stored page and the real core over HTTP on 127.0.0.1, so that the
// page can be driven in a browser (headless Chromium in the tests) without a window. Calls
// arrive as POST /ipc/NAME, events leave as one Server-Sent Events stream per client. The
// tool keeps running until SIGINT or SIGTERM, so work that a call starts goes on in the
// background as it would in the application.
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "app/builtin_commands.h"
#include "app/command_table.h"
#include "app/core_setup.h"
#include "app/page_policy.h"
#include "commands/runtime.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/log.h"
#include "net/http_client.h"
#include "subcommands.h"
#include "thumbs/thumb_cache.h"
#include "util/asset_scope.h"
#include "util/json_depth.h"

namespace vexa::dev {
namespace {

using commands::Json;
namespace fs = std::filesystem;

constexpr std::string_view HELP = R"(usage: vexa-dev serve [--port N] [--page DIR]

Serves the page and the core on http://127.0.0.1:N/ (never on another address) until
SIGINT or SIGTERM. The data folder is the one the XDG variables choose.

  --port N     the port; 0 picks a free one. Default 1430.
  --page DIR   the page's build folder. Default: the repository's web/build.

Once listening it prints "listening on http://127.0.0.1:N/" on standard output. As the
application does, the core refreshes the device record once at start-up when a device service
is set up; the automatic playlist refresh stays off.

  GET /...           the page's files; an address without a file gives index.html, with
                     the page's content-security-policy header
  POST /ipc/NAME     the JSON body are the arguments of command NAME; 200 with the
                     answer's JSON, or 400 with the rejection's JSON (a string or a record)
  GET /events        Server-Sent Events: "event: NAME" and "data: JSON" per core event
  GET /devodor/t?... the picture cache, as the window's image scheme serves it
  GET /asset/PATH    a local file of the media folder (PATH percent-encoded), as the
                     window's asset scheme serves asset://localhost/PATH; else 404

There is no window, so the window built-ins answer as a headless stand-in:
  plugin:window|is_maximized, is_minimized, is_fullscreen      false
  plugin:window|inner_size, outer_size                         {"width":1280,"height":760}
  plugin:window|outer_position                                 {"x":0,"y":0}
  plugin:window|scale_factor                                   1
  plugin:window|current_monitor                                one 1920x1080 monitor
  plugin:window|available_monitors                             [that monitor]
  plugin:window| start_dragging, start_resize_dragging, toggle_maximize, maximize,
    unmaximize, hide, set_fullscreen, set_always_on_top, set_theme, set_decorations,
    set_min_size, set_size, set_position                       null, nothing changes
  plugin:app|version                                           the tool's version
  plugin:path|join                                             the parts joined with "/"
  plugin:dialog|open                                           null (as if cancelled)
  window_traffic_lights, window_set_aspect,
    window_overlay_title_bar, open_external                    null, nothing changes
Any other "plugin:" command is refused with "Command NAME not allowed by ACL".

For tests against loopback HTTPS fakes (vexa_fake_device, vexa_fake_opensubtitles),
VEXA_TEST_CA_FILE names a PEM file of a test CA that the core's HTTP clients then trust in
place of the system's roots.
)";

struct Options {
    int port = 1430;
    fs::path page = VEXA_WEB_BUILD_DIR;
};

enum class Parse { Run, Help, Error };

Parse parse_options(std::span<const std::string_view> args, Options& options)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto arg = args[i];
        if (arg == "--help" || arg == "-h")
            return Parse::Help;
        if (i + 1 >= args.size())
            return Parse::Error;
        auto value = args[++i];
        if (arg == "--port") {
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), options.port);
            if (error != std::errc() || end != value.data() + value.size() || options.port < 0
                || options.port > 65535)
                return Parse::Error;
        } else if (arg == "--page") {
            options.page = fs::path(value);
        } else {
            return Parse::Error;
        }
    }
    return Parse::Run;
}

struct Reply {
    bool ok = true;
    std::string json;
};

Reply answer(const Json& value)
{
    return { true, value.dump() };
}

Json headless_monitor()
{
    Json size = { { "width", 1920 }, { "height", 1080 } };
    Json origin = { { "x", 0 }, { "y", 0 } };
    return { { "name", "headless" }, { "scaleFactor", 1 }, { "position", origin }, { "size", size },
        { "workArea", { { "position", origin }, { "size", size } } } };
}

// What the application's window would answer, for a page without one. nullopt: not a
// built-in, the core takes the call.
std::optional<Reply> window_stand_in(const std::string& name, const Json& args)
{
    static const std::vector<std::string_view> actions = { "start_dragging", "start_resize_dragging",
        "toggle_maximize", "maximize", "unmaximize", "hide", "set_fullscreen", "set_always_on_top",
        "set_theme", "set_decorations", "set_min_size", "set_size", "set_position" };
    if (auto builtin = app::answer_windowless_builtin(name, args)) {
        if (!*builtin)
            return Reply { false, builtin->error().dump() };
        return answer(**builtin);
    }
    constexpr std::string_view window_prefix = "plugin:window|";
    if (name.starts_with(window_prefix)) {
        auto command = std::string_view(name).substr(window_prefix.size());
        if (command == "is_maximized" || command == "is_minimized" || command == "is_fullscreen")
            return answer(false);
        if (command == "inner_size" || command == "outer_size")
            return answer({ { "width", 1280 }, { "height", 760 } });
        if (command == "outer_position")
            return answer({ { "x", 0 }, { "y", 0 } });
        if (command == "scale_factor")
            return answer(1);
        if (command == "current_monitor")
            return answer(headless_monitor());
        if (command == "available_monitors")
            return answer(Json::array({ headless_monitor() }));
        for (auto action : actions)
            if (command == action)
                return answer(nullptr);
    } else if (name == "plugin:dialog|open") {
        return answer(nullptr);
    }
    if (name.starts_with("plugin:"))
        return Reply { false, Json("Command " + name + " not allowed by ACL").dump() };
    return std::nullopt;
}

// The window requests and web links: the core serves them through the desktop's side, and
// without a window they do nothing (no browser is started from a headless page).
bool is_window_command(const std::string& name)
{
    return name == "window_traffic_lights" || name == "window_set_aspect"
        || name == "window_overlay_title_bar" || name == "open_external";
}

// Every client of GET /events has a queue of frames; the core's event listener fills them.
class EventStreams {
public:
    struct Client {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::string> frames; // inside mutex
        bool closed = false; // inside mutex
    };

    std::shared_ptr<Client> add()
    {
        auto client = std::make_shared<Client>();
        std::lock_guard lock(m_mutex);
        m_clients.push_back(client);
        return client;
    }

    void remove(const std::shared_ptr<Client>& client)
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_clients, client);
    }

    void publish(std::string_view name, const commands::OrderedJson& payload)
    {
        std::string frame = "event: " + std::string(name)
            + "\ndata: " + payload.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
        for (const auto& client : clients()) {
            std::lock_guard lock(client->mutex);
            // A client that stopped reading loses its oldest events rather than the tool its memory.
            if (client->frames.size() >= MAX_QUEUED_FRAMES)
                client->frames.pop_front();
            client->frames.push_back(frame);
            client->wake.notify_one();
        }
    }

    void close_all()
    {
        for (const auto& client : clients()) {
            std::lock_guard lock(client->mutex);
            client->closed = true;
            client->wake.notify_one();
        }
    }

private:
    static constexpr std::size_t MAX_QUEUED_FRAMES = 10'000;

    std::vector<std::shared_ptr<Client>> clients()
    {
        std::lock_guard lock(m_mutex);
        return m_clients;
    }

    std::mutex m_mutex;
    std::vector<std::shared_ptr<Client>> m_clients; // inside m_mutex
};

std::string content_type_of(const fs::path& file)
{
    static const std::pair<std::string_view, std::string_view> types[] = {
        { ".html", "text/html; charset=utf-8" },
        { ".js", "text/javascript; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".webp", "image/webp" },
        { ".ico", "image/x-icon" },
        { ".woff2", "font/woff2" },
        { ".woff", "font/woff" },
        { ".txt", "text/plain; charset=utf-8" },
    };
    auto extension = file.extension().string();
    for (auto [ext, type] : types)
        if (extension == ext)
            return std::string(type);
    return "application/octet-stream";
}

std::optional<std::string> read_whole_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The file for an address, or index.html for an address of the page's own routes. Any
// ".." segment is refused, so nothing outside the page's folder is ever read.
std::optional<fs::path> page_file(const fs::path& root, const std::string& address)
{
    fs::path relative = fs::path(address).relative_path();
    for (const auto& part : relative)
        if (part == "..")
            return std::nullopt;
    fs::path file = root / relative;
    std::error_code error;
    if (!relative.empty() && fs::is_regular_file(file, error))
        return file;
    if (relative.has_extension())
        return std::nullopt;
    return root / "index.html";
}

// Answers on loopback go as they are: compressing a list of a hundred thousand channels costs
// far more than sending it over 127.0.0.1. (The library compresses a body set whole for any
// client that accepts it; a body given with its length is sent untouched.)
void send_uncompressed(httplib::Response& res, std::string body, const char* type)
{
    const std::size_t size = body.size();
    if (size == 0) {
        res.set_content(std::move(body), type);
        return;
    }
    auto shared = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(
        size, type, [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(shared->data() + offset, length);
        });
}

// A file that a response reads in pieces; closed once the response is done with it.
class PieceReader {
public:
    // The open regular file, or nothing when it cannot be opened or is no regular file.
    static std::shared_ptr<PieceReader> open(const fs::path& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        auto reader = std::shared_ptr<PieceReader>(new PieceReader(fd));
        struct stat info { };
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
            return nullptr;
        reader->m_size = static_cast<std::size_t>(info.st_size);
        return reader;
    }
    ~PieceReader() { ::close(m_fd); }
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    // The size when opened: a file that grows meanwhile is sent as it was.
    std::size_t size() const { return m_size; }

    // Sends at most one piece from `offset`; false when the file ends early or cannot be read.
    bool send_piece(std::size_t offset, std::size_t length, httplib::DataSink& sink)
    {
        const ssize_t got
            = ::pread(m_fd, m_piece.data(), std::min(length, m_piece.size()), static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        return sink.write(m_piece.data(), static_cast<std::size_t>(got));
    }

private:
    explicit PieceReader(int fd)
        : m_fd(fd)
    {
    }

    int m_fd;
    std::size_t m_size = 0;
    // One response reads on one thread at a time, so one piece buffer serves it throughout.
    std::vector<char> m_piece = std::vector<char>(256 * 1024);
};

class Server {
public:
    Server(app::Core& core, fs::path page)
        : m_core(core)
        , m_page(std::move(page))
    {
        // Browsers keep several connections open and the event stream holds one for good.
        m_http.new_task_queue = [] { return new httplib::ThreadPool(32); };
        // An idle connection is closed without a word, and a browser that sends on it at that
        // moment gets a failed load: so connections stay open well past the page's one-second
        // cycles and serve many calls each. The browser's connections end when it closes.
        m_http.set_keep_alive_timeout(5);
        m_http.set_keep_alive_max_count(1000);
        core.events().add_listener([this](std::string_view name, const commands::OrderedJson& payload) {
            m_streams.publish(name, payload);
        });
        // Every route, the event stream and the page included, answers only to our own host
        // names: a page elsewhere reaching us through a rebound name must read nothing.
        m_http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (own_host(req))
                return httplib::Server::HandlerResponse::Unhandled;
            res.status = 403;
            res.set_content(Json("host not allowed").dump(), "application/json");
            return httplib::Server::HandlerResponse::Handled;
        });
        m_http.Get(
            "/events", [this](const httplib::Request&, httplib::Response& res) { stream_events(res); });
        m_http.Post(R"(/ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            if (auto refusal = refuse_foreign_call(req)) {
                res.status = 403;
                res.set_content(Json(*refusal).dump(), "application/json");
                return;
            }
            std::string name = httplib::detail::decode_url(req.matches[1].str(), false);
            Reply reply = call(name, req.body);
            res.status = reply.ok ? 200 : 400;
            send_uncompressed(res, std::move(reply.json), "application/json");
        });
        m_http.Get(R"(/asset/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            serve_asset(req.target.substr(std::string_view("/asset/").size()), res);
        });
        m_http.Get("/devodor/t", [this](const httplib::Request& req, httplib::Response& res) {
            serve_picture(req.target, res);
        });
        m_http.Get(
            R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { serve_file(req, res); });
    }

    // The bound port, or -1 when the address is taken.
    int bind(int port)
    {
        m_port = port == 0 ? m_http.bind_to_any_port("127.0.0.1")
                           : (m_http.bind_to_port("127.0.0.1", port) ? port : -1);
        return m_port;
    }

    void run() { m_http.listen_after_bind(); }

    void stop()
    {
        m_streams.close_all();
        m_http.stop();
    }

private:
    // Any web page the developer opens may post to 127.0.0.1. A page elsewhere either names
    // its own origin, or reaches us through a rebound name (DNS rebinding) and so names
    // another host; and without a JSON content type it could post without asking the browser
    // first. Only our own page gets through.
    bool own_host(const httplib::Request& req) const
    {
        const std::string port = std::to_string(m_port);
        const std::string host = req.get_header_value("Host");
        return host == "127.0.0.1:" + port || host == "localhost:" + port;
    }

    std::optional<std::string> refuse_foreign_call(const httplib::Request& req) const
    {
        const std::string port = std::to_string(m_port);
        if (!own_host(req))
            return "host not allowed";
        if (req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port)
                return "origin not allowed";
        }
        const std::string type = req.get_header_value("Content-Type");
        const std::string_view media = std::string_view(type).substr(0, type.find(';'));
        if (media != "application/json")
            return "the arguments must be sent as application/json";
        return std::nullopt;
    }

    Reply call(const std::string& name, const std::string& body)
    {
        Json args = Json::object();
        if (!body.empty()) {
            auto parsed = util::parse_outside_json(body);
            if (!parsed)
                return { false, Json("the arguments are not JSON: " + parsed.error()).dump() };
            args = std::move(*parsed);
        }
        if (auto reply = window_stand_in(name, args))
            return *reply;
        if (is_window_command(name) && !app::command_table().find(name))
            return answer(nullptr);

        std::promise<Reply> answered;
        auto reply = answered.get_future();
        commands::Call call;
        call.name = name;
        call.args = std::move(args);
        call.context = m_core.call_context();
        call.answer = std::make_shared<commands::Answer>([&answered](bool ok, std::string text) {
            answered.set_value({ ok, std::move(text) });
        });
        m_core.invoke(std::move(call));
        // Every call is answered (a dropped one rejects itself), so this wait ends.
        return reply.get();
    }

    void stream_events(httplib::Response& res)
    {
        auto client = m_streams.add();
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [client, first = true](std::size_t, httplib::DataSink& sink) mutable {
                std::string out;
                if (first) {
                    // Lets the browser report the stream as open at once.
                    out = ": connected\n\n";
                    first = false;
                } else {
                    std::unique_lock lock(client->mutex);
                    client->wake.wait_for(lock, std::chrono::seconds(15),
                        [&] { return client->closed || !client->frames.empty(); });
                    if (client->closed)
                        return false;
                    // A comment now and then finds out when the reader has gone away.
                    if (client->frames.empty())
                        out = ": keep-alive\n\n";
                    for (; !client->frames.empty(); client->frames.pop_front())
                        out += client->frames.front();
                }
                return sink.write(out.data(), out.size());
            },
            [this, client](bool) { m_streams.remove(client); });
    }

    // The page's pictures, as the window's image scheme answers them; a download takes at
    // most its 20 s plus the connect time, so the wait below is only a backstop.
    void serve_picture(const std::string& target, httplib::Response& res)
    {
        auto cache = m_core.states().get<thumbs::ThumbCache>();
        auto answer = cache ? thumbs::image_request_blocking(*cache, target, std::chrono::seconds(120))
                            : thumbs::not_found_response();
        res.status = answer.status;
        std::string type = "application/octet-stream";
        for (auto& [name, value] : answer.headers) {
            if (name == "Content-Type")
                type = value;
            else
                res.set_header(name, value);
        }
        if (answer.status == 200)
            res.set_content(std::move(answer.body), type);
    }

    // Local files of the media folder, as the window's asset scheme answers them; the rest is
    // "/asset/" followed by the percent-encoded path. Files are sent in pieces, never read
    // whole: a recording may be gigabytes, and the page may ask for several at once.
    void serve_asset(std::string_view encoded, httplib::Response& res)
    {
        auto scope = m_core.states().get<util::AssetScope>();
        auto path = util::asset_request_path(encoded);
        auto resolved = scope && path ? scope->resolve(*path) : std::nullopt;
        auto file = resolved ? PieceReader::open(*resolved) : nullptr;
        if (!file) {
            res.status = 404;
            res.set_content("not found", "text/plain; charset=utf-8");
            return;
        }
        const std::string type(util::asset_mime_type(*resolved));
        if (file->size() == 0) {
            res.set_content("", type);
            return;
        }
        res.set_content_provider(
            file->size(), type, [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                return file->send_piece(offset, length, sink);
            });
    }

    void serve_file(const httplib::Request& req, httplib::Response& res)
    {
        auto file = page_file(m_page, req.path);
        auto content = file ? read_whole_file(*file) : std::nullopt;
        if (!content) {
            res.status = 404;
            res.set_content("not found", "text/plain; charset=utf-8");
            return;
        }
        auto type = content_type_of(*file);
        if (type.starts_with("text/html")) {
            res.set_header("Content-Security-Policy", std::string(app::PAGE_CONTENT_SECURITY_POLICY));
            res.set_header("Cache-Control", "no-cache");
        }
        res.set_content(std::move(*content), type);
    }

    app::Core& m_core;
    const fs::path m_page;
    EventStreams m_streams;
    httplib::Server m_http;
    int m_port = -1; // set by bind(), before run()
};

} // namespace

int run_serve(std::span<const std::string_view> args)
{
    Options options;
    switch (parse_options(args, options)) {
    case Parse::Help:
        std::fwrite(HELP.data(), 1, HELP.size(), stdout);
        return 0;
    case Parse::Error:
        std::fputs("usage: vexa-dev serve [--port N] [--page DIR]   (--help tells more)\n", stderr);
        return 2;
    case Parse::Run:
        break;
    }
    if (!fs::is_regular_file(options.page / "index.html")) {
        std::fprintf(stderr, "vexa-dev serve: no page in %s: run scripts/build-web\n", options.page.c_str());
        return 1;
    }

    // The signals are taken by one thread of their own: blocked here, before any thread
    // starts, so that every later thread inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    diagnostics::init_logging();
    diagnostics::install_crash_handlers();
    auto core = app::Core::start({ .periodic_workers = app::PeriodicWorkers::Off });
    if (!core) {
        std::fprintf(stderr, "%s\n", core.error().c_str());
        return 1;
    }

    int code = 0;
    {
        Server server(**core, options.page);
        int port = server.bind(options.port);
        if (port < 0) {
            std::fprintf(stderr, "vexa-dev serve: cannot listen on 127.0.0.1:%d\n", options.port);
            code = 1;
        } else {
            // Stopped and joined when the server has ended, for whatever reason.
            std::jthread signals([&](std::stop_token stop) {
                diagnostics::run_guarded("signals", [&] {
                    const timespec poll = { 0, 200'000'000 };
                    while (!stop.stop_requested()) {
                        if (sigtimedwait(&stop_signals, nullptr, &poll) > 0) {
                            // Calls waiting on a slow service end now, not at its time-outs.
                            net::cancel_all_requests();
                            server.stop();
                            return;
                        }
                    }
                });
            });
            std::printf("listening on http://127.0.0.1:%d/\n", port);
            std::fflush(stdout);
            server.run();
        }
    }
    commands::shutdown_runtime();
    core->reset();
    return code;
}

} // namespace vexa::dev
