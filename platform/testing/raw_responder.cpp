/*
 * Plays one fixed answer to each connection the listener hands over. respond() reads the request
 * head and drops it, writes the answer, then closes the descriptor or puts it in held_ for the
 * destructor to close. A failed read or write just ends its own step, so the descriptor still
 * reaches one of those two ends.
 */
#include "platform/testing/raw_responder.h"

#include <sys/socket.h>
#include <unistd.h>

namespace platform::testing {
namespace {

// Reads until the request head's empty line, the peer's end, or a failure.
void readHead(int connection) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        head.append(buffer, size_t(got));
    }
}

void writeAll(int connection, const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a client that has already left a failed send instead of a SIGPIPE
        // that would end the test program.
        const ssize_t wrote = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) return;
        sent += size_t(wrote);
    }
}

} // namespace

RawResponder::RawResponder(std::string answer, bool neverClose)
    : answer_(std::move(answer)), neverClose_(neverClose), listener_([this](int connection) { respond(connection); }) {}

RawResponder::~RawResponder() {
    // Stopped first, because respond() appends to held_ from the listener's thread.
    listener_.stop();
    for (const int connection : held_) close(connection);
}

void RawResponder::respond(int connection) {
    readHead(connection);
    writeAll(connection, answer_);
    if (neverClose_) {
        held_.push_back(connection);
    } else {
        close(connection);
    }
}

} // namespace platform::testing
