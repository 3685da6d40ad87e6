#include "tests/support/LoopbackServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>

#include "platform/net/LocalListener.h"

namespace testsupport {
namespace fs = std::filesystem;

namespace {

// Case-insensitive, so "content-type" and "Content-Type" count as the same header name in
// header(), hasHeader() and the Content-Type handling of handle().
bool sameName(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The server library files the connection's addresses among the header fields; they were never sent.
bool serverNote(const std::string& name) {
    // handle() leaves out fields with these names, so RecordedRequest::headers, header() and
    // hasHeader() see only what the client put there.
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// ---- certificates ----------------------------------------------------------------------------------

struct X509Deleter {
    // Owning these through unique_ptr frees the OpenSSL objects on every path, including when
    // check() throws halfway through making a certificate.
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// Every OpenSSL failure while making certificates ends here as a runtime_error, which leaves the
// TestCertificates constructor.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The context names both issuer and subject so that "hash" can be worked out from the
// certificate's own key and "keyid" from the issuer's subject key identifier; X509_add_ext keeps
// its own copy, which is why ext is freed right after.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// With no issuer the certificate signs itself with its own key; otherwise it is signed with
// issuerKey under the issuer's subject name.
X509Ptr makeCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey,
                        bool ca) {
    X509Ptr cert(X509_new());
    check(cert != nullptr, "X509_new");
    // Versions count from zero: 2 means an X.509 v3 certificate, needed for the extensions below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from 3600 s before now until 604800 s (seven days) after it, so it is already valid
    // when the test starts.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("potemaru tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (ca) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        // Filled from the CA's subject key identifier, which the CA got from "hash" above.
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

KeyPtr makeKey() {
    // A fresh P-256 elliptic curve key for each certificate.
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EC key");
    return key;
}

// Writes the certificate when one is given, else the private key, unencrypted (no cipher); a
// failing fclose also counts as a failed write.
void writePem(const fs::path& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "open PEM file");
    bool ok = cert ? PEM_write_X509(f, cert) == 1
                   : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    ok = (std::fclose(f) == 0) && ok;
    check(ok, "write PEM file");
}

// ---- sockets ----------------------------------------------------------------------------------------

int portOf(const sockaddr_storage& addr) {
    // Any other family gives -1, which never equals a real port.
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return -1;
}

// The server's end of the connection a request came on: the TLS session knows it; for plain HTTP the
// one socket of this process whose local and peer ports match is it.
int connectionFd(const httplib::Request& req, int serverPort) {
    // For HTTPS the socket comes straight from the TLS session; the /proc scan is needed only for
    // plain HTTP.
    if (req.ssl) return SSL_get_fd(req.ssl);
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    // Example: server on port 40000, client on 51234, so the match is the socket whose own port is
    // 40000 and whose peer's is 51234. The listening socket has no peer, getpeername fails and it
    // is skipped; "." and ".." parse as 0 and are skipped with the standard streams.
    while (dirent* entry = readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == dirfd(dir)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t localLen = sizeof local, peerLen = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) continue;
        if (portOf(local) == serverPort && portOf(peer) == req.remote_port) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Sends a TCP reset now: disconnecting an established socket aborts it. The descriptor stays open
// for the server to close as usual.
void resetConnection(int fd) {
    // Only the family is set: an AF_UNSPEC address is what turns this connect into a disconnect.
    sockaddr unspec{};
    unspec.sa_family = AF_UNSPEC;
    ::connect(fd, &unspec, sizeof unspec);
}

}  // namespace

// ---- TestCertificates -----------------------------------------------------------------------------

TestCertificates::TestCertificates() {
    // mkdtemp swaps the XXXXXX in place inside the string's buffer, so pattern then holds the
    // directory it really made.
    std::string pattern = (fs::temp_directory_path() / "potemaru-certs-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    caFile_ = dir_ / "ca.pem";
    certFile_ = dir_ / "server.pem";
    keyFile_ = dir_ / "server.key";
    // The CA (serial 1) signs itself; the server certificate (serial 2) is signed with the CA's
    // key, so a client that trusts ca.pem accepts server.pem.
    KeyPtr caKey = makeKey();
    X509Ptr ca = makeCertificate(caKey.get(), "potemaru test CA", 1, nullptr, nullptr, true);
    KeyPtr leafKey = makeKey();
    X509Ptr leaf = makeCertificate(leafKey.get(), "127.0.0.1", 2, ca.get(), caKey.get(), false);
    writePem(caFile_, ca.get(), nullptr);
    writePem(certFile_, leaf.get(), nullptr);
    writePem(keyFile_, nullptr, leafKey.get());
}

TestCertificates::~TestCertificates() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when the directory is already
    // gone.
    fs::remove_all(dir_, ec);
}

// ---- RecordedRequest ------------------------------------------------------------------------------

std::string RecordedRequest::header(const std::string& name) const {
    // The first matching field in arrival order wins; an absent header gives an empty string, the
    // same as an empty value, which only hasHeader() tells apart.
    for (const auto& [key, value] : headers)
        if (sameName(key, name)) return value;
    return {};
}

bool RecordedRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return sameName(h.first, name); });
}

// ---- LoopbackServer -------------------------------------------------------------------------------

struct LoopbackServer::Impl {
    // Made only for HTTPS; caFile() returns an empty string while it is null.
    std::unique_ptr<TestCertificates> certificates;
    std::unique_ptr<httplib::Server> server;
    plat::LocalListener listener;

    // Guards routes, log, releases and stopping; mutable so the const query methods can lock it.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, Responder> routes;  // "METHOD path", or "* path" for any method
    std::vector<RecordedRequest> log;
    uint64_t releases = 0;  // bumped by releaseWaits(): waits that began before it end
    // Set once by the destructor: ends every waitFor and makes chunk providers stop sending.
    bool stopping = false;

    bool isStopping() {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }

    // Waits up to `seconds` unless released or stopping; true when the full time passed. A request's own
    // waits count the releases from when it was logged: a test that saw it and released it at once would
    // otherwise release nothing when that came before the wait began.
    bool waitFor(double seconds, std::optional<uint64_t> since = std::nullopt) {
        std::unique_lock<std::mutex> lock(mutex);
        // With no `since`, only releases after this call end the wait.
        uint64_t began = since.value_or(releases);
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // wait_until returns the predicate's value, so the result is negated to mean "timed out".
        // Example: releases was 3 when the request was logged and the test released at once,
        // making it 4 before this line; began is 3, the predicate holds at once and the result is
        // false.
        return !changed.wait_until(lock, until, [&] { return releases != began || stopping; });
    }

    void handle(const httplib::Request& req, httplib::Response& res, int serverPort, bool tls) {
        RecordedRequest record;
        record.method = req.method;
        record.path = req.path;
        auto q = req.target.find('?');
        if (q != std::string::npos) record.query = req.target.substr(q + 1);
        for (const auto& [key, value] : req.headers)
            if (!serverNote(key)) record.headers.emplace_back(key, value);
        record.body = req.body;
        record.tls = tls;

        Responder responder;
        uint64_t releasesSeen = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            releasesSeen = releases;
            log.push_back(record);
            // An exact "GET /a" route is preferred; "* /a" is used only when there is none.
            auto it = routes.find(req.method + " " + req.path);
            if (it == routes.end()) it = routes.find("* " + req.path);
            if (it != routes.end()) responder = it->second;
        }
        // Wakes waitForRequests, which checks the log size.
        changed.notify_all();
        if (!responder) {
            res.status = 404;
            res.set_content("no route", "text/plain");
            return;
        }
        // Called with the mutex free, so a responder may call route(), requests() or
        // releaseWaits() without a deadlock.
        Answer answer = responder(record);
        // A delay ends early on releaseWaits() or when the server stops.
        if (answer.delaySeconds > 0) waitFor(answer.delaySeconds, releasesSeen);

        switch (answer.fault) {
            case Fault::None:
                break;
            case Fault::CloseBeforeAnswer:
            case Fault::Reset:
            case Fault::Stall:
            case Fault::NotHttp: {
                // The socket is looked up before any stall, while the client is still connected
                // and its ports still match.
                int fd = connectionFd(req, serverPort);
                // Holds this worker thread for up to 600 s, until released or stopped, then closes
                // the connection.
                if (answer.fault == Fault::Stall) waitFor(600, releasesSeen);
                // Sends the body's bytes raw, with no status line or headers; MSG_NOSIGNAL keeps a
                // gone client from raising SIGPIPE.
                if (answer.fault == Fault::NotHttp && req.ssl)
                    SSL_write(const_cast<SSL*>(req.ssl), answer.body.data(),
                              static_cast<int>(answer.body.size()));
                else if (answer.fault == Fault::NotHttp && fd >= 0)
                    ::send(fd, answer.body.data(), answer.body.size(), MSG_NOSIGNAL);
                // Reset aborts the connection with a TCP reset; the other faults shut both
                // directions down, which the client sees as a close.
                if (fd >= 0) {
                    if (answer.fault == Fault::Reset)
                        resetConnection(fd);
                    else
                        ::shutdown(fd, SHUT_RDWR);
                }
                res.status = 500;  // never reaches the client: the socket is already closed
                return;
            }
            case Fault::PartialBody: {
                res.status = answer.status;
                for (const auto& [key, value] : answer.headers) res.set_header(key, value);
                auto body = std::make_shared<std::string>(answer.body);
                // Example: a 100-byte body with partialBytes 40 announces Content-Length 100,
                // writes bytes 0 to 39 and then gives up; partialBytes larger than the body send
                // all of it.
                size_t partial = std::min(answer.partialBytes, body->size());
                res.set_content_provider(body->size(), res.get_header_value("Content-Type"),
                                         [body, partial](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset < partial)
                                                 sink.write(body->data() + offset, partial - offset);
                                             return false;  // the rest never comes: the server closes
                                         });
                return;
            }
        }
        res.status = answer.status;
        // Content-Type is left out of the headers here because the chunked provider takes the type
        // as its own argument, defaulting to application/octet-stream.
        if (answer.chunkBytes > 0) {
            for (const auto& [key, value] : answer.headers)
                if (!sameName(key, "Content-Type")) res.set_header(key, value);
            auto body = std::make_shared<std::string>(answer.body);
            size_t step = answer.chunkBytes;
            double pause = answer.chunkDelaySeconds;
            std::string type = "application/octet-stream";
            for (const auto& [key, value] : answer.headers)
                if (sameName(key, "Content-Type")) type = value;
            res.set_chunked_content_provider(
                type, [this, body, step, pause](size_t offset, httplib::DataSink& sink) {
                    // The pause comes between chunks, never before the first. Example: a 10-byte
                    // body with chunkBytes 4 is called at offsets 0, 4 and 8 to send 4, 4 and 2
                    // bytes, then at 10 to end the stream.
                    if (offset > 0 && pause > 0) waitFor(pause);
                    // Returning false makes httplib drop the connection instead of finishing the
                    // chunked stream.
                    if (isStopping()) return false;
                    if (offset >= body->size()) {
                        sink.done();
                    } else {
                        sink.write(body->data() + offset, std::min(step, body->size() - offset));
                    }
                    return true;
                });
            return;
        }
        std::string contentType;
        for (const auto& [key, value] : answer.headers) {
            if (sameName(key, "Content-Type"))
                contentType = value;
            else
                res.set_header(key, value);
        }
        // Without a Content-Type in the answer the body goes out raw and no Content-Type header is
        // sent.
        if (!contentType.empty()) {
            res.set_content(answer.body, contentType.c_str());
        } else {
            res.body = answer.body;
        }
    }
};

LoopbackServer::LoopbackServer() : LoopbackServer(Options{}) {}

LoopbackServer::LoopbackServer(Options options) : options_(options), impl_(std::make_unique<Impl>()) {
    // A client that hangs up mid-answer must not kill the test process.
    signal(SIGPIPE, SIG_IGN);
    if (options_.https) {
        impl_->certificates = std::make_unique<TestCertificates>();
        impl_->server = std::make_unique<httplib::SSLServer>(impl_->certificates->certFile().c_str(),
                                                             impl_->certificates->keyFile().c_str());
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    httplib::Server& server = *impl_->server;
    if (!server.is_valid()) throw std::runtime_error("loopback server: cannot set up the server");
    // Headers and body go out in separate writes; without this each answer waits on a delayed ACK.
    server.set_tcp_nodelay(true);
    // A thread count of 0 still gets one worker.
    size_t threads = std::max<size_t>(1, options_.threads);
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Zero or negative seconds mean one request per connection: keep-alive is off.
    if (options_.keepAliveSeconds <= 0) {
        server.set_keep_alive_max_count(1);
    } else {
        server.set_keep_alive_timeout(options_.keepAliveSeconds);
        server.set_keep_alive_max_count(1u << 20);  // a kept-alive connection is not cut after a few answers
    }
    Impl* impl = impl_.get();
    bool tls = options_.https;
    // port_ is read on each request, so handlers see the port assigned below even though they are
    // made before it.
    auto handler = [impl, this, tls](const httplib::Request& req, httplib::Response& res) {
        impl->handle(req, res, port_, tls);
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    plat::LocalListener& listener = impl_->listener;
    // httplib hands each socket it sets up to the listener; after binding, the listener's listen()
    // gives the port, and zero or less counts as failure.
    server.set_socket_options([&listener](int sock) { listener.configure(sock); });
    if (server.bind_to_any_port("127.0.0.1") <= 0 || (port_ = listener.listen()) <= 0)
        throw std::runtime_error("loopback server: cannot bind 127.0.0.1");
    // The accept loop runs on the listener's thread; the other two callbacks let it ask whether
    // httplib is still serving and tell it to stop.
    if (!listener.run([&server] { server.listen_after_bind(); }, [&server] { return server.is_running(); },
                      [&server] { server.stop(); }))
        throw std::runtime_error("loopback server: the accept loop did not start");
}

LoopbackServer::~LoopbackServer() {
    {
        // `stopping` must be set and announced first: handlers stuck in delays, stalls or chunk
        // pauses return, so the worker threads can finish when the listener stops.
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    // Kept-alive and queued connections would hold their workers until they time out; they end now.
    impl_->listener.stop();
}

std::string LoopbackServer::url(const std::string& path) const {
    // A path without a leading slash gets one: "a" becomes "/a".
    std::string p = path.empty() || path[0] != '/' ? "/" + path : path;
    return std::string(options_.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + p;
}

std::string LoopbackServer::caFile() const {
    return impl_->certificates ? impl_->certificates->caFile().string() : std::string();
}

void LoopbackServer::route(const std::string& method, const std::string& path, Answer answer) {
    // Wraps a fixed answer as a responder that ignores the request.
    route(method, path, [answer](const RecordedRequest&) { return answer; });
}

void LoopbackServer::route(const std::string& method, const std::string& path, Responder responder) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // A second route for the same method and path replaces the first.
    impl_->routes[method + " " + path] = std::move(responder);
}

void LoopbackServer::redirect(const std::string& path, const std::string& to, int status) {
    std::string location = to.find("://") == std::string::npos ? url(to) : to;
    route("*", path, Answer{.status = status, .headers = {{"Location", location}}, .body = {}});
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Returns a copy, so the caller reads it without the lock while requests keep arriving.
    return impl_->log;
}

size_t LoopbackServer::requestCount() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->log.size();
}

std::vector<RecordedRequest> LoopbackServer::requestsTo(const std::string& path) const {
    std::vector<RecordedRequest> out;
    // requests() gives a fresh copy, so its elements may be moved out.
    for (auto& r : requests())
        if (r.path == path) out.push_back(std::move(r));
    return out;
}

bool LoopbackServer::waitForRequests(size_t count, double timeoutSeconds) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    // True once the log holds `count` entries before the timeout; entries removed by clearLog() no
    // longer count.
    return impl_->changed.wait_until(lock, until, [&] { return impl_->log.size() >= count; });
}

void LoopbackServer::clearLog() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->log.clear();
}

void LoopbackServer::releaseWaits() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Every wait that recorded an earlier count ends when notified, including stalls and
        // delays not yet begun for requests already logged.
        ++impl_->releases;
    }
    impl_->changed.notify_all();
}

// The address's port is zero, so bind picks a free one and getsockname reads it back; with no
// listen() on the socket, a connect to that port is refused.
RefusedPort::RefusedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("RefusedPort: no port on 127.0.0.1 can be bound");
    port_ = ntohs(address.sin_port);
}

RefusedPort::~RefusedPort() {
    // Closing lets the port be taken by other sockets again.
    if (fd_ >= 0) ::close(fd_);
}

std::string RefusedPort::url(const std::string& path) const {
    // Unlike LoopbackServer::url, the path is used as given, with no slash added.
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace testsupport
