/*
 * Ends TLS in front of a plain HTTP backend on 127.0.0.1. For each connection relay() does the
 * handshake, reads one request, forwards it over a fresh TCP connection and encrypts the answer
 * back. The answer is collected whole before its first byte goes to the client, so the backend
 * must close its side for the exchange to finish. The connections share one SSL_CTX, which is
 * freed only after the listener has stopped.
 */
#include "platform/testing/tls_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace platform::testing {
namespace {

SSL_CTX *serverContext(const TlsIdentity &identity) {
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    BIO *certificateBio = BIO_new_mem_buf(identity.certificatePem.data(), int(identity.certificatePem.size()));
    BIO *keyBio = BIO_new_mem_buf(identity.privateKeyPem.data(), int(identity.privateKeyPem.size()));
    X509 *certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    // The checks short-circuit, so nothing null is passed on to SSL_CTX_use_*. The context takes
    // its own references to the certificate and key, which is why both are released below on
    // success as well; the free functions accept null.
    const bool ready = context != nullptr && certificate != nullptr && key != nullptr &&
                       SSL_CTX_use_certificate(context, certificate) == 1 && SSL_CTX_use_PrivateKey(context, key) == 1;
    X509_free(certificate);
    EVP_PKEY_free(key);
    BIO_free(certificateBio);
    BIO_free(keyBio);
    if (!ready) {
        SSL_CTX_free(context);
        throw std::runtime_error("TLS relay: unreadable TLS identity");
    }
    return context;
}

// The request's head and the body its Content-Length announces, as the client sent them.
bool readRequest(SSL *ssl, std::string *request) {
    char buffer[16384];
    // npos stands for a length not known yet: it keeps the loop reading until the head is
    // complete.
    size_t wanted = std::string::npos;
    while (request->size() < wanted) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) return false;
        request->append(buffer, size_t(got));
        const size_t headEnd = request->find("\r\n\r\n");
        if (wanted != std::string::npos || headEnd == std::string::npos) continue;
        size_t bodyLength = 0;
        // Starts after the request line and steps from one CRLF to the next. The last header's
        // CRLF is at headEnd itself, so the following step lands on headEnd + 2 and ends the loop.
        for (size_t line = request->find("\r\n") + 2; line < headEnd; line = request->find("\r\n", line) + 2) {
            const std::string header = request->substr(line, request->find("\r\n", line) - line);
            if (strncasecmp(header.c_str(), "Content-Length:", 15) == 0) bodyLength = std::stoul(header.substr(15));
        }
        // With the empty line's CRLFCRLF found at 60 and "Content-Length: 5", wanted is 60 + 4 + 5
        // = 69 bytes. Without that header the request ends with its head.
        wanted = headEnd + 4 + bodyLength;
    }
    return true;
}

// The backend's whole answer to the request, read until it closes.
std::string exchangeWithBackend(int port, const std::string &request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    std::string answer;
    // If the backend can't be reached the answer stays empty, and relay() then writes nothing to
    // the client.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        for (size_t sent = 0; sent < request.size();) {
            const ssize_t wrote = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) break;
            sent += size_t(wrote);
        }
        char buffer[16384];
        for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, size_t(got));
    }
    if (fd >= 0) close(fd);
    return answer;
}

} // namespace

TlsRelay::TlsRelay(const TlsIdentity &identity, int backendPort, Ending ending)
    : context_(serverContext(identity)), backendPort_(backendPort), ending_(ending),
      listener_([this](int connection) { relay(connection); }) {}

TlsRelay::~TlsRelay() {
    // Must come before the context is freed, since relay() creates its sessions from it.
    listener_.stop();
    SSL_CTX_free(context_);
}

// SSL_free without SSL_shutdown: the client never gets a close_notify.
void TlsRelay::relay(int connection) {
    SSL *ssl = SSL_new(context_);
    SSL_set_fd(ssl, connection);
    std::string request;
    if (SSL_accept(ssl) == 1 && readRequest(ssl, &request)) {
        // One request a connection: the backend says so in its answer and closes after it.
        request.insert(request.find("\r\n") + 2, "Connection: close\r\n");
        const std::string answer = exchangeWithBackend(backendPort_, request);
        for (size_t sent = 0; sent < answer.size();) {
            const int wrote = SSL_write(ssl, answer.data() + sent, int(answer.size() - sent));
            if (wrote <= 0) break;
            sent += size_t(wrote);
        }
        char ignored[256];
        // In this mode the connection stays open after the answer, and whatever the client still
        // sends is discarded until a read fails or waitReadable() returns false. Otherwise it ends
        // right after the last byte.
        if (ending_ == Ending::waitForTheClient) {
            while (listener_.waitReadable(connection) && SSL_read(ssl, ignored, sizeof ignored) > 0) {
            }
        }
    }
    SSL_free(ssl);
    // SSL_set_fd leaves the descriptor with the caller, so SSL_free doesn't close it. A failed
    // handshake or request also comes through here.
    close(connection);
}

} // namespace platform::testing
