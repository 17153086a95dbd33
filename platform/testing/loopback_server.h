#pragma once
// An HTTP or HTTPS server on 127.0.0.1 for tests that need a service: fake account, sync or feed
// services, or a remote. It runs on threads of its own, so blocking clients and Qt clients on the
// test's thread both work against it. It logs every request and answers each from its route, or
// with a one-shot fault injected by the test: any status, a stall, a dropped connection or an
// oversize body. Each connection carries one request, or as many as the server was told to keep
// it for.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/testing/test_certificate_authority.h"

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace platform::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The client's port: requests that share it came over one connection.
    int remotePort = 0;

    // The first header of that name (case-insensitive), if any.
    std::optional<std::string> header(const std::string &name) const;
};

struct LoopbackResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType = "application/octet-stream";
    std::string body;
    // Waits this long before answering; the wait ends early when the server stops.
    std::chrono::milliseconds delay{0};
    // Announces the whole body, sends only this many bytes of it and closes the connection.
    std::optional<std::size_t> dropAfter;
    // False sends the body in chunks without a Content-Length (chunked transfer coding).
    bool announcesLength = true;

    static LoopbackResponse withStatus(int status, std::string body = {});
    static LoopbackResponse stalled(std::chrono::milliseconds delay);
    static LoopbackResponse dropped(std::size_t bytesSent = 0);
    static LoopbackResponse oversize(std::size_t bodyBytes);
};

class LoopbackServer {
public:
    using Handler = std::function<LoopbackResponse(const RecordedRequest &)>;

    // Requests a connection carries before the server closes it (its last answer says
    // "Connection: close"): one by default, or as many as a client sends.
    static constexpr std::size_t kOneRequest = 1;
    static constexpr std::size_t kKeptAlive = 1000000;

    // Plain HTTP on a free port.
    explicit LoopbackServer(std::size_t requestsPerConnection = kOneRequest);
    // HTTPS with the given certificate and key; with tls12Only the server offers TLS 1.2 at most.
    explicit LoopbackServer(const TlsIdentity &identity, bool tls12Only = false,
                            std::size_t requestsPerConnection = kOneRequest);
    // Ends stalls, stops listening and waits for the server's threads.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    // Answers method on exactly path (no query); unrouted requests get 404.
    void handle(const std::string &method, const std::string &path, Handler handler);
    // Answers method on every path that begins with prefix and has no exact route.
    void handleUnder(const std::string &method, const std::string &prefix, Handler handler);
    // The next request not yet answered gets this response instead of its route's; faults queue.
    void injectFault(LoopbackResponse response);

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" or "https://...", followed by path.
    std::string url(const std::string &path = "/") const;
    std::vector<RecordedRequest> requests() const;
    // TLS handshakes that resumed a session the server had issued, instead of a full one.
    long resumedHandshakes() const;

private:
    void start(std::size_t requestsPerConnection);
    void serve(const httplib::Request &request, httplib::Response &response);
    LoopbackResponse answerFor(RecordedRequest recorded);
    void waitUnlessStopping(std::chrono::milliseconds delay);

    bool tls_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread listener_;

    mutable std::mutex mutex_;
    std::condition_variable stopping_;
    bool stopped_ = false;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::vector<std::pair<std::pair<std::string, std::string>, Handler>> prefixRoutes_;
    std::deque<LoopbackResponse> faults_;
    std::deque<RecordedRequest> log_;
};

} // namespace platform::testing
