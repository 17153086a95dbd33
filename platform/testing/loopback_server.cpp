/*
 * Wraps a cpp-httplib server, plain or TLS, whose catch-all routes lead to serve. There each
 * request becomes a RecordedRequest, answerFor logs it and picks the answer, and serve shapes the
 * reply: delayed, chunked, cut short or plain. One mutex guards the log, routes, faults and stop
 * flag, but handlers run outside it. Listening starts in the constructor, so routes and faults are
 * added while the server already runs.
 */
#include "platform/testing/loopback_server.h"

#include <stdexcept>
#include <strings.h>

#include <httplib.h>
#include <openssl/pem.h>
#include "platform/crypto/openssl_ptr.h"

namespace platform::testing {
namespace {


// Parses both PEM texts through in-memory BIOs, which read the identity's strings in place without
// copying them. Throws if either text cannot be read.
std::unique_ptr<httplib::Server> tlsServer(const TlsIdentity &identity, bool tls12Only) {
    OpenSslPtr<BIO, BIO_free_all> certificateBio(
        BIO_new_mem_buf(identity.certificatePem.data(), int(identity.certificatePem.size())));
    OpenSslPtr<BIO, BIO_free_all> keyBio(
        BIO_new_mem_buf(identity.privateKeyPem.data(), int(identity.privateKeyPem.size())));
    OpenSslPtr<X509, X509_free> certificate(
        PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
    OpenSslPtr<EVP_PKEY, EVP_PKEY_free> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!certificate || !key) throw std::runtime_error("loopback server: unreadable TLS identity");
    // The SSL context takes its own references to both.
    auto server = std::make_unique<httplib::SSLServer>(certificate.get(), key.get());
    // Set on the context before the server listens, so the cap holds from the first handshake.
    if (tls12Only && SSL_CTX_set_max_proto_version(server->ssl_context(), TLS1_2_VERSION) != 1) {
        throw std::runtime_error("loopback server: cannot cap the TLS version");
    }
    return server;
}

} // namespace

// Compares names without regard to case, as HTTP header names require; of repeated headers, the
// first recorded one is returned.
std::optional<std::string> RecordedRequest::header(const std::string &name) const {
    for (const auto &[key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return std::nullopt;
}

LoopbackResponse LoopbackResponse::withStatus(int status, std::string body) {
    LoopbackResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

LoopbackResponse LoopbackResponse::stalled(std::chrono::milliseconds delay) {
    LoopbackResponse response;
    response.delay = delay;
    return response;
}

LoopbackResponse LoopbackResponse::dropped(std::size_t bytesSent) {
    LoopbackResponse response;
    // The body is 1024 bytes longer than the part sent, so the announced length is never reached:
    // dropped(100) announces 1124 bytes and sends 100.
    response.body = std::string(bytesSent + 1024, 'd');
    response.dropAfter = bytesSent;
    return response;
}

LoopbackResponse LoopbackResponse::oversize(std::size_t bodyBytes) {
    LoopbackResponse response;
    response.body = std::string(bodyBytes, 'o');
    return response;
}

LoopbackServer::LoopbackServer(std::size_t requestsPerConnection)
    : tls_(false), server_(std::make_unique<httplib::Server>()) {
    start(requestsPerConnection);
}

LoopbackServer::LoopbackServer(const TlsIdentity &identity, bool tls12Only, std::size_t requestsPerConnection)
    : tls_(true), server_(tlsServer(identity, tls12Only)) {
    start(requestsPerConnection);
}

long LoopbackServer::resumedHandshakes() const {
    if (!tls_) return 0;
    // The cast holds because tls_ is true only in the constructor that makes an SSLServer.
    return SSL_CTX_sess_hits(static_cast<httplib::SSLServer &>(*server_).ssl_context());
}

LoopbackServer::~LoopbackServer() {
    {
        // Setting the flag under the mutex keeps a thread in waitUnlessStopping from missing it
        // between its check and its sleep. Stalled answers are woken before the join, which would
        // otherwise wait out their delays.
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    stopping_.notify_all();
    server_->stop();
    listener_.join();
}

void LoopbackServer::start(std::size_t requestsPerConnection) {
    // With a count of 1, each connection closes after its answer.
    server_->set_keep_alive_max_count(requestsPerConnection);
    // An answer's head and body go out as written: on a kept-alive connection, Nagle would hold
    // the body for the client's delayed acknowledgement of the head.
    server_->set_tcp_nodelay(requestsPerConnection > 1);
    auto serve = [this](const httplib::Request &request, httplib::Response &response) { this->serve(request, response); };
    // Matching every path brings unknown routes to serve as well, so they are logged before
    // answerFor gives them 404.
    const char *anyPath = ".*";
    server_->Get(anyPath, serve);
    server_->Post(anyPath, serve);
    server_->Put(anyPath, serve);
    server_->Patch(anyPath, serve);
    server_->Delete(anyPath, serve);
    server_->Options(anyPath, serve);
    // Binding before the thread starts means port_ is set before url() can be called, and a
    // failure throws while there is no thread to join.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("loopback server: no port");
    listener_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server that is already listening; until then it would be lost.
    while (!server_->is_running()) std::this_thread::yield();
}

void LoopbackServer::handle(const std::string &method, const std::string &path, Handler handler) {
    std::lock_guard lock(mutex_);
    // Registering the same method and path again replaces the handler; a call already running
    // keeps its own copy.
    routes_[{method, path}] = std::move(handler);
}

void LoopbackServer::handleUnder(const std::string &method, const std::string &prefix, Handler handler) {
    std::lock_guard lock(mutex_);
    prefixRoutes_.push_back({{method, prefix}, std::move(handler)});
}

// Each queued fault answers one request, whatever its method or path, in the order the faults were
// added.
void LoopbackServer::injectFault(LoopbackResponse response) {
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(response));
}

std::string LoopbackServer::url(const std::string &path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    // Includes requests whose handler has not returned yet, as they are logged before it runs.
    return {log_.begin(), log_.end()};
}

// Logs the request, then takes the first that applies: a queued fault, the exact route, a prefix
// route, 404.
LoopbackResponse LoopbackServer::answerFor(RecordedRequest recorded) {
    Handler handler;
    const RecordedRequest *request = nullptr;
    {
        std::lock_guard lock(mutex_);
        // The handler reads the logged copy: a deque's elements stay where they are, and a large
        // upload is copied once.
        log_.push_back(std::move(recorded));
        request = &log_.back();
        if (!faults_.empty()) {
            LoopbackResponse fault = std::move(faults_.front());
            faults_.pop_front();
            return fault;
        }
        auto route = routes_.find({request->method, request->path});
        if (route != routes_.end()) {
            handler = route->second;
        } else {
            for (const auto &[key, prefixHandler] : prefixRoutes_) {
                // rfind from position 0 tests for a prefix. The loop does not stop at a match, so
                // the last one registered wins, whatever its length: with "/a/b" added before
                // "/a", the path "/a/b/c" goes to "/a".
                if (key.first == request->method && request->path.rfind(key.second, 0) == 0) handler = prefixHandler;
            }
        }
        if (!handler) return LoopbackResponse::withStatus(404);
    }
    // Called without the lock, so a handler may block, or call the server's own methods, without
    // stopping other requests. The pointer relies on log entries not being removed while a handler
    // runs.
    return handler(*request);
}

void LoopbackServer::waitUnlessStopping(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    // The wait gives up the mutex, so other requests go on during a stall, and it ends early once
    // the destructor sets stopped_.
    stopping_.wait_for(lock, delay, [this] { return stopped_; });
}

void LoopbackServer::serve(const httplib::Request &request, httplib::Response &response) {
    // httplib's target keeps the query and its path does not, so "/x?n=1" finds the route for
    // "/x".
    RecordedRequest recorded{request.method, request.target, request.path, {}, request.body, request.remote_port};
    for (const auto &[name, value] : request.headers) recorded.headers.emplace_back(name, value);
    const LoopbackResponse answer = answerFor(std::move(recorded));
    // The delay follows logging, so a test can see a stalled request before it is answered.
    if (answer.delay.count() > 0) waitUnlessStopping(answer.delay);

    response.status = answer.status;
    for (const auto &[name, value] : answer.headers) response.set_header(name, value);
    if (!answer.announcesLength) {
        // The provider runs after serve has returned and answer is gone, so it captures its own
        // copy of the body.
        response.set_chunked_content_provider(answer.contentType, [body = answer.body](size_t offset, httplib::DataSink &sink) {
            constexpr size_t kChunkBytes = 16384;
            // Sends at most one chunk per call: a body of 40000 bytes goes out as 16384, 16384 and
            // 7232, and the call at offset 40000 ends it. An empty body ends at the first call.
            if (offset < body.size()) return sink.write(body.data() + offset, std::min(kChunkBytes, body.size() - offset));
            sink.done();
            return true;
        });
        return;
    }
    if (!answer.dropAfter) {
        response.set_content(answer.body, answer.contentType);
        return;
    }
    // The headers promise the whole body; the provider sends part of it and fails, which makes
    // the server close the connection.
    const std::string sent = answer.body.substr(0, *answer.dropAfter);
    response.set_content_provider(answer.body.size(), answer.contentType,
                                  [sent](size_t, size_t, httplib::DataSink &sink) {
                                      // With dropped(0) there is nothing to write, so the client
                                      // gets the headers and then the close.
                                      if (!sent.empty()) sink.write(sent.data(), sent.size());
                                      return false;
                                  });
}

} // namespace platform::testing
