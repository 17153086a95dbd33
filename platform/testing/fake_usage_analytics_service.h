// A fake usage analytics service on 127.0.0.1, over TLS from a test CA, speaking the client's wire
// and nothing more:
//
//   POST /v1/signals   Content-Type: application/json
//                      {"app_id": text, "signal": text, "parameters": {text: text, ...}, "test_mode": Boolean}
//                      -> 202, the signal accepted
//
// A body that is not exactly that object (a key missing or added, a value of another type) gets
// 400, another content type 415, any other route 404. Tests read the accepted signals in arrival
// order, and may hold answers: a held request is logged at once and answered when released.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/loopback_server.h"

namespace platform::testing {

struct FakeSignal {
    std::string appID;
    std::string signal;
    std::map<std::string, std::string> parameters;
    bool testMode = false;

    bool operator==(const FakeSignal &) const = default;
};

class FakeUsageAnalyticsService {
public:
    explicit FakeUsageAnalyticsService(const TlsIdentity &identity);
    // Releases held answers first, so the server's threads can end.
    ~FakeUsageAnalyticsService();

    // The service address the client is configured with ("https://127.0.0.1:<port>").
    std::string url() const;
    std::vector<FakeSignal> acceptedSignals() const;
    // Every request as it arrived, answered or not.
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    LoopbackServer &server() { return server_; }

    // Requests arriving from now on wait for release() before they are answered.
    void holdAnswers();
    void release();

private:
    LoopbackResponse accept(const RecordedRequest &request);

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    std::vector<FakeSignal> accepted_;
    LoopbackServer server_;
};

} // namespace platform::testing
