#pragma once
// A plain TCP server on 127.0.0.1 that answers every connection with exactly the bytes it was given,
// whatever the request, for clients that must cope with malformed or never-ending answers. It reads
// the request head first (up to its empty line), then writes the answer and closes, or, when told
// to, keeps the connection open without another byte until it is destroyed.
#include <atomic>
#include <string>
#include <thread>

namespace platform::testing {

class RawResponder {
public:
    explicit RawResponder(std::string answer, bool neverClose = false);
    // Stops accepting and closes every connection still held open.
    ~RawResponder();
    RawResponder(const RawResponder &) = delete;
    RawResponder &operator=(const RawResponder &) = delete;

    int port() const { return port_; }
    int connections() const { return connections_.load(); }

private:
    void serve();

    std::string answer_;
    bool neverClose_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // written to on destruction, to end the accept loop
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

} // namespace platform::testing
