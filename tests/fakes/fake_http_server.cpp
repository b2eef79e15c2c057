#include "fakes/fake_http_server.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "net/http_client.h"

namespace vexa::test {

namespace {

// ---- Certificates -------------------------------------------------------------------------

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

struct Credentials {
    KeyPtr key;
    CertPtr cert;
};

void require(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificates: ") + what);
}

void add_extension(X509* cert, X509V3_CTX& context, int nid, const char* value)
{
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A P-256 key and a certificate for it, signed by `issuer` or by itself when there is none.
Credentials make_credentials(const char* common_name, bool is_ca, const Credentials* issuer, long serial)
{
    Credentials made;
    made.key.reset(EVP_EC_gen("P-256"));
    require(made.key != nullptr, "key");
    made.cert.reset(X509_new());
    X509* cert = made.cert.get();
    require(cert != nullptr, "certificate");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
    X509_set_pubkey(cert, made.key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509* issuer_cert = issuer != nullptr ? issuer->cert.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert));

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer_cert, cert, nullptr, nullptr, 0);
    add_extension(cert, context, NID_subject_key_identifier, "hash");
    if (is_ca) {
        add_extension(cert, context, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, context, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert, context, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert, context, NID_key_usage, "critical,digitalSignature");
        add_extension(cert, context, NID_ext_key_usage, "serverAuth");
        add_extension(cert, context, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    if (issuer != nullptr)
        add_extension(cert, context, NID_authority_key_identifier, "keyid:always");
    EVP_PKEY* signer = issuer != nullptr ? issuer->key.get() : made.key.get();
    require(X509_sign(cert, signer, EVP_sha256()) > 0, "signature");
    return made;
}

std::string pem_of(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    require(bio != nullptr && PEM_write_bio_X509(bio, cert) == 1, "PEM");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
}

// The test CA, the certificate it issues for 127.0.0.1, and a self-signed one that no one
// trusts. Made once per process; the CA's PEM file and its folder are removed when the
// process ends.
struct TestPki {
    Credentials ca;
    Credentials server;
    Credentials untrusted;
    std::filesystem::path folder;
    std::string ca_file;

    TestPki()
        : ca(make_credentials("Vexa Test CA", true, nullptr, 1))
        , server(make_credentials("127.0.0.1", false, &ca, 2))
        , untrusted(make_credentials("127.0.0.1", false, nullptr, 3))
    {
        // The file that decides whom the clients trust lies in a folder of the process's own,
        // named at random and closed to others, and is created new, never through a link: under
        // a name known beforehand in the shared temporary folder, another user could have put
        // their own file or a link there first.
        std::string name = (std::filesystem::temp_directory_path() / "vexa-test-ca-XXXXXX").string();
        require(mkdtemp(name.data()) != nullptr, "making the CA's folder");
        folder = name;
        ca_file = (folder / "ca.pem").string();
        const std::string pem = pem_of(ca.cert.get());
        const int fd = ::open(ca_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        require(fd >= 0, "creating the CA file");
        const bool written = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
        require(::close(fd) == 0 && written, "writing the CA file");
        net::set_trusted_ca_file_for_testing(ca_file);
    }

    ~TestPki()
    {
        std::error_code ignored;
        std::filesystem::remove(ca_file, ignored);
        std::filesystem::remove(folder, ignored);
    }
};

TestPki& test_pki()
{
    static TestPki pki;
    return pki;
}

// ---- Requests and replies -----------------------------------------------------------------

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

FakeRequest to_fake_request(const httplib::Request& request)
{
    FakeRequest fake;
    fake.method = request.method;
    fake.path = request.path;
    fake.target = request.target;
    fake.params.insert(request.params.begin(), request.params.end());
    for (const auto& [name, value] : request.headers)
        fake.headers.emplace_back(name, value);
    fake.body = request.body;
    return fake;
}

} // namespace

FakeReply FakeReply::text(std::string body, int status)
{
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

FakeReply FakeReply::json(std::string body, int status)
{
    FakeReply reply = text(std::move(body), status);
    reply.content_type = "application/json";
    return reply;
}

FakeReply FakeReply::redirect(std::string location, int status)
{
    // Servers commonly send a short page with a redirect; the client must not take it for the answer.
    FakeReply reply = text("Redirecting", status);
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

std::optional<std::string> FakeRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (equals_ignoring_case(key, name))
            return value;
    }
    return std::nullopt;
}

std::optional<std::string> FakeRequest::param(std::string_view name) const
{
    const auto found = params.find(std::string(name));
    if (found == params.end())
        return std::nullopt;
    return found->second;
}

// Shared with the server's worker threads, which may still run while the server stops.
struct FakeHttpServer::State {
    std::unique_ptr<httplib::Server> server;
    std::jthread listener;
    std::uint16_t port = 0;
    bool https = false;

    mutable std::mutex mutex;
    std::condition_variable stopping_changed;
    bool stopping = false; // inside mutex
    std::map<std::string, Handler, std::less<>> routes; // inside mutex
    Handler fallback; // inside mutex
    std::vector<FakeRequest> received; // inside mutex

    // Waits for `pause`; false when the server began to stop meanwhile.
    bool pause_for(std::chrono::milliseconds pause)
    {
        std::unique_lock lock(mutex);
        return !stopping_changed.wait_for(lock, pause, [&] { return stopping; });
    }

    void serve(const httplib::Request& request, httplib::Response& response);
};

void FakeHttpServer::State::serve(const httplib::Request& request, httplib::Response& response)
{
    const FakeRequest fake = to_fake_request(request);
    Handler handler;
    {
        std::lock_guard lock(mutex);
        received.push_back(fake);
        if (const auto found = routes.find(fake.path); found != routes.end())
            handler = found->second;
        else
            handler = fallback;
    }
    FakeReply reply = handler ? handler(fake) : FakeReply::text("not found", 404);
    // The server keeps its request object for writing the answer, where the parsed ranges
    // would cut the body: a scripted answer goes out whole.
    if (reply.scripted_ranges)
        const_cast<httplib::Request&>(request).ranges.clear();
    if (reply.head_delay.count() > 0 && !pause_for(reply.head_delay))
        return;

    response.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        response.set_header(name, value);
    // The reply is this request's own copy: its body moves, as a large one takes long to copy.
    auto body
        = std::make_shared<const std::string>(reply.gzip ? gzip_compress(reply.body) : std::move(reply.body));
    if (reply.gzip)
        response.set_header("Content-Encoding", "gzip");
    if (body->empty() && !reply.chunked) {
        response.set_content("", reply.content_type);
        return;
    }
    // Bodies always go through a content provider: the server then sends them exactly as
    // scripted, never compressed on its own, and can trickle or cut them.
    const std::size_t limit = std::min(body->size(), reply.cut_after.value_or(body->size()));
    const std::size_t piece_limit = reply.trickle_bytes > 0 ? reply.trickle_bytes : body->size();
    const auto pause = reply.trickle_pause;
    // Called once, as the cut comes.
    const auto cut = [before = std::make_shared<std::function<void()>>(std::move(reply.before_cut))] {
        if (*before)
            std::exchange(*before, nullptr)();
    };
    const auto send_piece
        = [this, body, limit, piece_limit, pause](std::size_t offset, httplib::DataSink& sink) {
              if (offset > 0 && pause.count() > 0 && !pause_for(pause))
                  return false;
              const std::size_t length = std::min(piece_limit, limit - offset);
              return sink.write(body->data() + offset, length);
          };
    if (reply.chunked) {
        response.set_chunked_content_provider(
            reply.content_type, [body, limit, send_piece, cut](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= limit) {
                    if (limit < body->size()) {
                        cut();
                        return false; // cut off: close without the last chunk
                    }
                    sink.done();
                    return true;
                }
                return send_piece(offset, sink);
            });
    } else {
        response.set_content_provider(body->size(), reply.content_type,
            [limit, send_piece, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset >= limit) {
                    cut();
                    return false; // cut off: close before the announced length
                }
                return send_piece(offset, sink);
            });
    }
}

FakeHttpServer::FakeHttpServer(Tls tls)
    : m_state(std::make_shared<State>())
{
    State& state = *m_state;
    state.https = tls != Tls::None;
    if (tls == Tls::None) {
        state.server = std::make_unique<httplib::Server>();
    } else {
        TestPki& pki = test_pki();
        const Credentials& credentials = tls == Tls::Trusted ? pki.server : pki.untrusted;
        state.server = std::make_unique<httplib::SSLServer>(credentials.cert.get(), credentials.key.get());
    }
    if (!state.server->is_valid())
        throw std::runtime_error("fake server: cannot set up");
    // One request per connection ("Connection: close"): an idle kept-alive connection would
    // hold a worker, and so the destructor, for a second.
    state.server->set_keep_alive_max_count(1);
    // A client that reads slowly on purpose (a paused download, a sanitizer build decoding a
    // large body) must not have the body cut by the default five-second write wait.
    state.server->set_write_timeout(60, 0);
    const auto handler = [&state](const httplib::Request& request, httplib::Response& response) {
        state.serve(request, response);
    };
    state.server->Get(".*", handler);
    state.server->Post(".*", handler);
    state.server->Put(".*", handler);
    state.server->Patch(".*", handler);
    state.server->Delete(".*", handler);
    state.server->Options(".*", handler);
    const int port = state.server->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
    state.port = static_cast<std::uint16_t>(port);
    // The socket already listens; connections made before the thread runs wait in its queue.
    state.listener = std::jthread([server = state.server.get()] { server->listen_after_bind(); });
    // stop() does nothing until the accept loop runs, so a server destroyed right away would
    // never stop. Wait for the loop; it starts at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!state.server->is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("fake server: did not start");
        std::this_thread::yield();
    }
}

FakeHttpServer::~FakeHttpServer()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->stopping_changed.notify_all();
    m_state->server->stop();
    m_state->listener.join();
}

std::uint16_t FakeHttpServer::port() const
{
    return m_state->port;
}

std::string FakeHttpServer::origin() const
{
    return (m_state->https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_state->port);
}

std::string FakeHttpServer::url(std::string_view path) const
{
    return origin() + std::string(path);
}

void FakeHttpServer::route(std::string path, FakeReply reply)
{
    // Shared, so that taking the route's handler for a request does not copy a large body;
    // the handler's answer is then the one copy a request makes.
    route(std::move(path),
        [reply = std::make_shared<const FakeReply>(std::move(reply))](const FakeRequest&) { return *reply; });
}

void FakeHttpServer::route(std::string path, Handler handler)
{
    std::lock_guard lock(m_state->mutex);
    m_state->routes[std::move(path)] = std::move(handler);
}

void FakeHttpServer::fallback(Handler handler)
{
    std::lock_guard lock(m_state->mutex);
    m_state->fallback = std::move(handler);
}

void FakeHttpServer::redirect_chain(const std::string& prefix, int hops, const std::string& target)
{
    for (int hop = 1; hop <= hops; ++hop) {
        const std::string next = hop == hops ? target : prefix + "/" + std::to_string(hop + 1);
        route(prefix + "/" + std::to_string(hop), FakeReply::redirect(next));
    }
}

std::vector<FakeRequest> FakeHttpServer::requests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->received;
}

std::vector<FakeRequest> FakeHttpServer::requests_for(std::string_view path) const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<FakeRequest> matching;
    for (const auto& request : m_state->received) {
        if (request.path == path)
            matching.push_back(request);
    }
    return matching;
}

std::uint16_t closed_port()
{
    // A socket that is bound but never listens: connecting to its port is refused, and no
    // other test can take the port while the process holds it.
    struct HeldPort {
        int socket_fd = -1;
        std::uint16_t port = 0;
        HeldPort()
        {
            socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (socket_fd < 0 || ::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
                || ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
                throw std::runtime_error("closed_port: cannot bind on 127.0.0.1");
            port = ntohs(address.sin_port);
        }
        ~HeldPort() { ::close(socket_fd); }
    };
    static HeldPort held;
    return held.port;
}

const std::string& test_ca_file()
{
    return test_pki().ca_file;
}

std::string gzip_compress(std::string_view data)
{
    z_stream stream {};
    // 15 window bits plus 16 asks zlib for the gzip wrapper.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip_compress: deflateInit2");
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("gzip_compress: deflate");
    out.resize(stream.total_out);
    return out;
}

std::string compressed_zeros(std::uint64_t size, std::string_view encoding)
{
    z_stream stream {};
    // 15 window bits give the zlib wrapper HTTP calls "deflate"; 16 more give gzip's.
    const int window_bits = encoding == "gzip" ? 15 + 16 : 15;
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("compressed_zeros: deflateInit2");
    const std::string zeros(1 << 20, '\0');
    std::string out;
    std::string block(1 << 16, '\0');
    std::uint64_t left = size;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (stream.avail_in == 0 && left > 0) {
            const auto take = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
            stream.avail_in = take;
            left -= take;
        }
        stream.next_out = reinterpret_cast<Bytef*>(block.data());
        stream.avail_out = static_cast<uInt>(block.size());
        result = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            deflateEnd(&stream);
            throw std::runtime_error("compressed_zeros: deflate");
        }
        out.append(block.data(), block.size() - stream.avail_out);
    }
    deflateEnd(&stream);
    return out;
}

} // namespace vexa::test
