#pragma once
// A plain TCP server on 127.0.0.1 that answers every connection with exactly the bytes it was given,
// whatever the request, for clients that must cope with malformed or never-ending answers. It reads
// the request head first (up to its empty line), then writes the answer and closes, or, when told
// to, keeps the connection open without another byte until it is destroyed.
#include <string>
#include <vector>

#include "platform/testing/loopback_listener.h"

namespace platform::testing {

class RawResponder {
public:
    explicit RawResponder(std::string answer, bool neverClose = false);
    // Stops accepting and closes every connection still held open.
    ~RawResponder();
    RawResponder(const RawResponder &) = delete;
    RawResponder &operator=(const RawResponder &) = delete;

    int port() const { return listener_.port(); }
    int connections() const { return listener_.connections(); }

private:
    void respond(int connection);

    std::string answer_;
    bool neverClose_;
    std::vector<int> held_;  // the listener's thread only, until it stops
    LoopbackListener listener_;
};

} // namespace platform::testing
