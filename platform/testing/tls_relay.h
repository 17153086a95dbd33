#pragma once
// A TLS front on 127.0.0.1 for a plain loopback server, standing in for servers that end their
// answers carelessly: each connection's request goes to the backend and its whole answer comes back
// over TLS, after which the front sends no close_notify and either closes the connection at once
// or leaves it open until the client closes it. One connection at a time, one request a connection
// (its answer says "Connection: close").
#include "platform/testing/loopback_listener.h"
#include "platform/testing/test_certificate_authority.h"

struct ssl_ctx_st;

namespace platform::testing {

class TlsRelay {
public:
    enum class Ending { closeAtOnce, waitForTheClient };

    TlsRelay(const TlsIdentity &identity, int backendPort, Ending ending);
    // Stops accepting and closes a connection still held open.
    ~TlsRelay();
    TlsRelay(const TlsRelay &) = delete;
    TlsRelay &operator=(const TlsRelay &) = delete;

    int port() const { return listener_.port(); }

private:
    void relay(int connection);

    ssl_ctx_st *context_;
    int backendPort_;
    Ending ending_;
    LoopbackListener listener_;
};

} // namespace platform::testing
