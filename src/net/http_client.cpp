#include "net/http_client.h"

#include <algorithm>
#include <array>
#include <limits>

#include <curl/curl.h>
#include <fmt/format.h>

#include "diagnostics/credential_keys.h"
#include "diagnostics/known_secrets.h"
#include "diagnostics/redact.h"
#include "net/curl_error.h"
#include "net/curl_handles.h"
#include "util/expected.h"
#include "util/guarded.h"

namespace vexa::net {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Idle sessions kept per client; each holds the connections its last requests left open.
constexpr std::size_t MAX_IDLE_SESSIONS = 4;
// How often a request looks at its cancel flags while waiting for the network.
constexpr milliseconds CANCEL_FLAG_POLL { 50 };
// Set once, on the way out of the process: every transfer ends.
std::atomic<bool> s_cancel_all { false };
// Unread body bytes at which the transfer pauses until the reader catches up.
constexpr std::size_t PAUSE_UNREAD_BYTES = 1'048'576;
// curl's receive buffer. curl decodes a whole received buffer before a pause takes hold,
// so this times the best gzip ratio (about 1:1000) bounds what one read can inflate to.
constexpr long RECEIVE_BUFFER_BYTES = 16 * 1024;

struct TestingOverrides {
    std::string ca_file;
    milliseconds timeout_cap { 0 };
};

util::Guarded<TestingOverrides>& testing_overrides()
{
    static util::Guarded<TestingOverrides> overrides;
    return overrides;
}

milliseconds capped(milliseconds limit, milliseconds cap)
{
    return cap.count() > 0 ? std::min(limit, cap) : limit;
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty()
        && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

struct Session {
    CurlMulti multi;
    CurlEasy easy;
};

struct Waker {
    CURLM* multi = nullptr;
    void operator()() const noexcept { curl_multi_wakeup(multi); }
};

struct UrlHandle {
    CURLU* handle = curl_url();
    UrlHandle() = default;
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;
    ~UrlHandle() { curl_url_cleanup(handle); }
};

} // namespace

struct HttpClient::Pool {
    util::Guarded<std::vector<std::unique_ptr<Session>>> idle;

    std::unique_ptr<Session> take()
    {
        auto reused = idle.with_lock([](auto& sessions) {
            std::unique_ptr<Session> session;
            if (!sessions.empty()) {
                session = std::move(sessions.back());
                sessions.pop_back();
            }
            return session;
        });
        if (reused)
            return reused;
        CurlMulti multi = make_curl_multi();
        CurlEasy easy = make_curl_easy();
        if (!multi || !easy)
            return nullptr;
        return std::make_unique<Session>(Session { std::move(multi), std::move(easy) });
    }

    void give_back(std::unique_ptr<Session> session)
    {
        idle.with_lock([&](auto& sessions) {
            if (sessions.size() < MAX_IDLE_SESSIONS)
                sessions.push_back(std::move(session));
        });
        // A session beyond the limit is freed here, outside the lock.
    }
};

// One request in flight: the session it runs on and everything curl's callbacks fill in.
// Only the thread that owns the response touches it (curl runs the callbacks on that thread
// too); the stop callback only wakes the multi handle, which curl allows from any thread.
struct HttpTransfer {
    std::shared_ptr<HttpClient::Pool> pool;
    std::unique_ptr<Session> session;
    bool attached = false;
    CurlHeaderList header_list;
    std::string url; // as requested, query included
    std::string shown_url; // redacted and clipped, for error texts
    milliseconds response_timeout { 0 };
    milliseconds total_timeout { 0 };
    Clock::time_point total_deadline;
    std::stop_token stop;
    const std::atomic<bool>* cancel_flag = nullptr;
    std::optional<std::stop_callback<Waker>> waker;
    std::array<char, CURL_ERROR_SIZE> error_buffer {};

    // The head of the final response, complete once head_done is set.
    bool head_done = false;
    std::uint16_t status = 0;
    HttpHeaders headers;
    std::string effective_url;
    bool follows_redirects = true; // else a 3xx head is the final one

    // Body bytes received but not yet handed out start at read_pos.
    std::string buffer;
    std::size_t read_pos = 0;
    std::uint64_t received = 0;
    std::uint64_t delivered = 0;
    std::uint64_t received_limit = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t read_limit = 0; // the cap that set received_limit
    bool over_limit = false;
    // Set while read_some() hands the body out piece by piece: on_body then pauses the
    // transfer rather than let unread bytes pile up.
    bool pause_when_full = true;
    bool paused = false;

    bool finished = false;
    CURLcode result = CURLE_OK;

    HttpTransfer() = default;
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    ~HttpTransfer()
    {
        waker.reset();
        if (!session)
            return;
        if (attached)
            curl_multi_remove_handle(session->multi.get(), session->easy.get());
        // The handle still points at this object's buffers; clear them before anyone reuses it.
        reset_curl_easy(session->easy.get());
        pool->give_back(std::move(session));
    }

    void finish_head()
    {
        long code = 0;
        curl_easy_getinfo(session->easy.get(), CURLINFO_RESPONSE_CODE, &code);
        status = static_cast<std::uint16_t>(code);
        char* where = nullptr;
        curl_easy_getinfo(session->easy.get(), CURLINFO_EFFECTIVE_URL, &where);
        effective_url = where != nullptr ? where : url;
        // A redirect may hand out a token of its own.
        if (effective_url != url)
            diagnostics::remember_address_secrets(effective_url);
        head_done = true;
    }

    NetError failure() const
    {
        if (over_limit)
            return make_net_error(
                NetErrorKind::Other, fmt::format("response body larger than {} bytes ({})", read_limit, shown_url));
        // curl keeps the socket error of an earlier failure on a reused handle, so it is read
        // only for the failure that sets it.
        long os_errno = 0;
        if (result == CURLE_COULDNT_CONNECT)
            curl_easy_getinfo(session->easy.get(), CURLINFO_OS_ERRNO, &os_errno);
        return net_error_from_curl(result, error_buffer.data(), os_errno, shown_url);
    }

    bool cancel_requested() const
    {
        return stop.stop_requested() || (cancel_flag != nullptr && cancel_flag->load())
            || s_cancel_all.load(std::memory_order_relaxed);
    }

    void resume()
    {
        if (!paused)
            return;
        paused = false;
        // curl hands over what it held back from inside this call, which may pause again.
        curl_easy_pause(session->easy.get(), CURLPAUSE_CONT);
    }
};

namespace {

// What a request sends that may come back in a text: the credentials of its address and of its
// headers, as the redaction rules find them in a header line.
void remember_request_secrets(std::string_view url, const std::vector<HttpHeader>& headers)
{
    diagnostics::remember_address_secrets(url);
    for (const auto& header : headers)
        diagnostics::remember_header_secrets(fmt::format("{}: {}", header.name, header.value));
}

// Runs the transfer until `ready()` holds, the transfer ends, or the deadline passes.
// Succeeds when ready() holds or the transfer ended well.
template <typename Ready>
Result<void, NetError> pump(
    HttpTransfer& t, Clock::time_point deadline, milliseconds limit, Ready ready)
{
    CURLM* multi = t.session->multi.get();
    while (true) {
        if (t.cancel_requested())
            return std::unexpected(
                make_net_error(NetErrorKind::Cancelled, fmt::format("request cancelled ({})", t.shown_url)));
        int running = 0;
        CURLMcode code = curl_multi_perform(multi, &running);
        if (code != CURLM_OK)
            return std::unexpected(make_net_error(
                NetErrorKind::Other, fmt::format("{} ({})", curl_multi_strerror(code), t.shown_url)));
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                t.finished = true;
                t.result = message->data.result;
            }
        }
        if (t.over_limit)
            return std::unexpected(t.failure());
        if (ready())
            return {};
        if (t.finished) {
            if (t.result == CURLE_OK)
                return {};
            return std::unexpected(t.failure());
        }
        const auto now = Clock::now();
        const bool whole_request_ends_first = t.total_deadline < deadline;
        const auto ends = whole_request_ends_first ? t.total_deadline : deadline;
        if (now >= ends)
            return std::unexpected(make_net_error(NetErrorKind::Timeout,
                fmt::format("operation timed out after {} ms ({})",
                    (whole_request_ends_first ? t.total_timeout : limit).count(), t.shown_url)));
        // The flags are polled, the process-wide one by every transfer.
        auto wait = std::min(std::chrono::ceil<milliseconds>(ends - now), CANCEL_FLAG_POLL);
        wait = std::min(wait, milliseconds(std::numeric_limits<int>::max()));
        code = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        if (code != CURLM_OK)
            return std::unexpected(make_net_error(
                NetErrorKind::Other, fmt::format("{} ({})", curl_multi_strerror(code), t.shown_url)));
    }
}

bool is_followed_redirect(long code)
{
    return code == 300 || code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<HttpTransfer*>(user);
    const size_t length = size * count;
    if (t.head_done)
        return length; // trailers of a chunked body
    const std::string_view line(data, length);
    const std::string_view content = trim(line);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after a redirect or an interim 1xx): forget the last one's headers.
        t.headers.entries.clear();
    } else if (content.empty()) {
        long code = 0;
        curl_easy_getinfo(t.session->easy.get(), CURLINFO_RESPONSE_CODE, &code);
        const bool redirect
            = t.follows_redirects && is_followed_redirect(code) && t.headers.find("Location").has_value();
        if (code >= 200 && !redirect)
            t.finish_head();
    } else if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded continuation of the previous header's value.
        if (!t.headers.entries.empty()) {
            t.headers.entries.back().value += ' ';
            t.headers.entries.back().value += content;
        }
    } else if (const auto colon = content.find(':'); colon != std::string_view::npos) {
        t.headers.entries.push_back(
            { std::string(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1))) });
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<HttpTransfer*>(user);
    const size_t length = size * count;
    if (!t.head_done)
        t.finish_head();
    if (t.pause_when_full && t.buffer.size() - t.read_pos >= PAUSE_UNREAD_BYTES) {
        // curl keeps these bytes and offers them again once resumed.
        t.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (t.received + length > t.received_limit) {
        t.over_limit = true;
        return 0; // makes curl end the transfer
    }
    t.received += length;
    t.buffer.append(data, length);
    return length;
}

std::string with_query(const HttpRequest& request, CURL* easy)
{
    std::string url = request.url;
    bool has_query = url.find('?') != std::string::npos;
    for (const auto& [name, value] : request.query) {
        char* name_escaped = curl_easy_escape(easy, name.data(), static_cast<int>(name.size()));
        char* value_escaped = curl_easy_escape(easy, value.data(), static_cast<int>(value.size()));
        url += has_query ? '&' : '?';
        has_query = true;
        url += name_escaped != nullptr ? name_escaped : "";
        url += '=';
        url += value_escaped != nullptr ? value_escaped : "";
        curl_free(name_escaped);
        curl_free(value_escaped);
    }
    return url;
}

// Refuses addresses that are not absolute http(s) URLs, and plain http where https is
// required, before any connection is made.
Result<void, NetError> check_address(const std::string& url, Schemes schemes)
{
    UrlHandle parsed;
    if (parsed.handle == nullptr)
        return std::unexpected(make_net_error(NetErrorKind::Other, fmt::format("out of memory ({})", diagnostics::shown_address(url))));
    const CURLUcode code = curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0);
    if (code != CURLUE_OK)
        return std::unexpected(make_net_error(
            NetErrorKind::Other, fmt::format("invalid URL: {} ({})", curl_url_strerror(code), diagnostics::shown_address(url))));
    char* scheme_text = nullptr;
    curl_url_get(parsed.handle, CURLUPART_SCHEME, &scheme_text, 0);
    const std::string scheme = scheme_text != nullptr ? scheme_text : "";
    curl_free(scheme_text);
    const bool allowed = scheme == "https" || (scheme == "http" && schemes == Schemes::HttpAndHttps);
    if (!allowed)
        return std::unexpected(
            make_net_error(NetErrorKind::Other,
            fmt::format("URL scheme is not allowed ({})", diagnostics::shown_address(url))));
    return {};
}

bool configure(HttpTransfer& t, const HttpRequest& request, const ClientOptions& options,
    const TestingOverrides& overrides)
{
    CURL* easy = t.session->easy.get();
    reset_curl_easy(easy);
    const char* protocols = options.schemes == Schemes::HttpsOnly ? "https" : "http,https";
    const milliseconds connect_timeout = capped(options.connect_timeout, overrides.timeout_cap);

    curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.max_redirects);
    if (options.max_idle)
        curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(options.max_idle->count()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(USER_AGENT).c_str());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!overrides.ca_file.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, overrides.ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error_buffer.data());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);

    const bool sends_body = !request.body.empty() || request.method == "POST";
    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (sends_body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    }

    // Without this, curl waits for "100 Continue" before sending a large body.
    if (sends_body && !t.header_list.append("Expect:"))
        return false;
    for (const auto& header : request.headers) {
        // "Name;" is curl's way of sending a header with an empty value.
        const std::string line
            = header.value.empty() ? header.name + ";" : fmt::format("{}: {}", header.name, header.value);
        if (!t.header_list.append(line))
            return false;
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.header_list.get());
    return true;
}

} // namespace

std::optional<std::string_view> HttpHeaders::find(std::string_view name) const
{
    for (const auto& entry : entries) {
        if (equals_ignoring_case(entry.name, name))
            return std::string_view(entry.value);
    }
    return std::nullopt;
}

HttpResponse::HttpResponse(std::unique_ptr<HttpTransfer> transfer)
    : m_transfer(std::move(transfer))
{
}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

std::uint16_t HttpResponse::status() const
{
    return m_transfer->status;
}

const std::string& HttpResponse::url() const
{
    return m_transfer->effective_url;
}

const HttpHeaders& HttpResponse::headers() const
{
    return m_transfer->headers;
}

std::optional<std::uint64_t> HttpResponse::content_length() const
{
    // curl decodes gzip, so an announced length then counts other bytes than those delivered.
    if (const auto encoding = m_transfer->headers.find("Content-Encoding");
        encoding && !equals_ignoring_case(*encoding, "identity"))
        return std::nullopt;
    curl_off_t length = -1;
    curl_easy_getinfo(m_transfer->session->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

Result<std::string_view, NetError> HttpResponse::read_some(std::size_t max_bytes)
{
    HttpTransfer& t = *m_transfer;
    if (t.read_pos == t.buffer.size()) {
        t.buffer.clear();
        t.read_pos = 0;
        t.resume();
        const auto deadline = Clock::now() + t.response_timeout;
        VEXA_TRY_VOID(pump(t, deadline, t.response_timeout, [&] { return !t.buffer.empty(); }));
    }
    const std::size_t length = std::min(max_bytes, t.buffer.size() - t.read_pos);
    const std::string_view piece = std::string_view(t.buffer).substr(t.read_pos, length);
    t.read_pos += length;
    t.delivered += length;
    return piece;
}

Result<std::string, NetError> HttpResponse::read_all(std::size_t max_bytes)
{
    HttpTransfer& t = *m_transfer;
    // Limits count every body byte received, so the pieces already handed out are added.
    const std::uint64_t rest_limit = max_bytes;
    const std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t limit = t.delivered > unlimited - rest_limit ? unlimited : t.delivered + rest_limit;
    if (limit < t.received_limit) {
        t.received_limit = limit;
        t.read_limit = max_bytes;
    }
    const auto announced = content_length();
    if (t.received > t.received_limit || (announced && *announced > t.received_limit)) {
        t.over_limit = true;
        return std::unexpected(t.failure());
    }
    // The caller asked for the body in memory, so nothing waits to be read.
    t.pause_when_full = false;
    t.resume();
    const auto deadline = Clock::now() + t.response_timeout;
    VEXA_TRY_VOID(pump(t, deadline, t.response_timeout, [] { return false; }));
    std::string body = t.buffer.substr(t.read_pos);
    t.delivered += body.size();
    t.buffer.clear();
    t.read_pos = 0;
    return body;
}

Result<void, NetError> HttpResponse::read_each(
    const std::function<bool(std::string_view)>& sink, std::size_t piece_bytes)
{
    while (true) {
        const std::string_view piece = VEXA_TRY(read_some(piece_bytes));
        if (piece.empty() || !sink(piece))
            return {};
    }
}

NetError HttpResponse::status_error() const
{
    return NetError::from_status(status(), m_transfer->shown_url);
}

HttpClient::HttpClient(ClientOptions options)
    : m_options(options)
    , m_pool(std::make_shared<Pool>())
{
    net_global_init();
}

HttpClient::~HttpClient() = default;

Result<HttpResponse, NetError> HttpClient::send(const HttpRequest& request) const
{
    const TestingOverrides overrides = testing_overrides().with_lock([](const auto& o) { return o; });
    auto t = std::make_unique<HttpTransfer>();
    t->pool = m_pool;
    t->session = m_pool->take();
    if (!t->session)
        return std::unexpected(
            make_net_error(NetErrorKind::Other, fmt::format("out of memory ({})", diagnostics::shown_address(request.url))));
    t->url = with_query(request, t->session->easy.get());
    remember_request_secrets(t->url, request.headers);
    t->shown_url = diagnostics::shown_address(t->url);
    VEXA_TRY_VOID(check_address(t->url, m_options.schemes));
    milliseconds response_timeout = m_options.response_timeout;
    if (request.response_timeout)
        response_timeout = std::min(response_timeout, *request.response_timeout);
    t->response_timeout = capped(response_timeout, overrides.timeout_cap);
    t->total_timeout = capped(m_options.total_timeout, overrides.timeout_cap);
    t->total_deadline = Clock::now() + t->total_timeout;
    t->received_limit = m_options.max_body_bytes;
    t->read_limit = m_options.max_body_bytes;
    t->follows_redirects = m_options.follow_redirects;
    t->stop = request.stop;
    t->cancel_flag = request.cancel_flag;
    if (!configure(*t, request, m_options, overrides))
        return std::unexpected(
            make_net_error(NetErrorKind::Other, fmt::format("out of memory ({})", t->shown_url)));

    CURLM* multi = t->session->multi.get();
    const CURLMcode added = curl_multi_add_handle(multi, t->session->easy.get());
    if (added != CURLM_OK)
        return std::unexpected(
            make_net_error(NetErrorKind::Other, fmt::format("{} ({})", curl_multi_strerror(added), t->shown_url)));
    t->attached = true;
    if (t->stop.stop_possible())
        t->waker.emplace(t->stop, Waker { multi });

    const auto deadline = Clock::now() + t->response_timeout;
    HttpTransfer& transfer = *t;
    VEXA_TRY_VOID(pump(transfer, deadline, transfer.response_timeout, [&] { return transfer.head_done; }));
    if (!transfer.head_done)
        transfer.finish_head(); // a finished transfer whose head never reached the callback
    return HttpResponse(std::move(t));
}

Result<FetchedResponse, NetError> HttpClient::fetch(
    const HttpRequest& request, std::size_t max_body_bytes) const
{
    HttpResponse response = VEXA_TRY(send(request));
    std::string body = VEXA_TRY(response.read_all(max_body_bytes));
    return FetchedResponse { response.status(), response.url(), response.headers(), std::move(body) };
}

ClientOptions http_client_options()
{
    return { .connect_timeout = milliseconds(30'000),
        .response_timeout = milliseconds(300'000),
        .total_timeout = milliseconds(300'000),
        .max_redirects = 10,
        .schemes = Schemes::HttpAndHttps };
}

ClientOptions build_http_client_options()
{
    return { .connect_timeout = milliseconds(20'000),
        .response_timeout = milliseconds(120'000),
        .total_timeout = milliseconds(120'000),
        .max_redirects = 10,
        .schemes = Schemes::HttpAndHttps };
}

ClientOptions http_client_2_options()
{
    return { .connect_timeout = milliseconds(20'000),
        .response_timeout = milliseconds(120'000),
        .total_timeout = milliseconds(120'000),
        .max_redirects = 5,
        .schemes = Schemes::HttpsOnly };
}

HttpClient& http_client()
{
    static HttpClient client(http_client_options());
    return client;
}

HttpClient& build_http_client()
{
    static HttpClient client(build_http_client_options());
    return client;
}

HttpClient& http_client_2()
{
    static HttpClient client(http_client_2_options());
    return client;
}

void cancel_all_requests()
{
    s_cancel_all.store(true);
}

void set_trusted_ca_file_for_testing(std::string path)
{
    testing_overrides().with_lock([&](auto& overrides) { overrides.ca_file = std::move(path); });
}

void cap_timeouts_for_testing(std::chrono::milliseconds cap)
{
    testing_overrides().with_lock([&](auto& overrides) { overrides.timeout_cap = cap; });
}

} // namespace vexa::net
