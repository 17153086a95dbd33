/*
 * Runs one thread that waits for a connection, hands it to the handler and waits again. A pipe
 * ends the waits: stop writes a byte that is never read, so the pipe stays readable and every
 * later waitReadable returns false at once.
 */
#include "platform/testing/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace platform::testing {

LoopbackListener::LoopbackListener(Handler handler) : handler_(std::move(handler)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at 0, so the system picks a free one, which getsockname then reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
        pipe(wake_) != 0) {
        throw std::runtime_error("loopback listener: no port");
    }
    port_ = ntohs(address.sin_port);
    // Started last, once the descriptors and port_ are set.
    thread_ = std::thread([this] { serve(); });
}

LoopbackListener::~LoopbackListener() {
    // The thread must have ended before the descriptors it polls are closed.
    stop();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

void LoopbackListener::stop() {
    // Makes a repeated call, such as the destructor's after an explicit stop, do nothing.
    if (!thread_.joinable()) return;
    const char stop = 's';
    (void)!write(wake_[1], &stop, 1);
    thread_.join();
}

bool LoopbackListener::waitReadable(int fd) const {
    pollfd watched[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // There is no timeout, so only a failed poll, such as one interrupted by a signal, comes round
    // again.
    while (poll(watched, 2, -1) < 0) {
    }
    // Stopping wins even when fd is readable too.
    return watched[1].revents == 0;
}

void LoopbackListener::serve() {
    while (waitReadable(listener_)) {
        const int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0) continue;
        ++connections_;
        // Nothing here closes the connection, so the handler has to.
        handler_(connection);
    }
}

} // namespace platform::testing
