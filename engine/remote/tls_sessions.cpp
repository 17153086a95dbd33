#include "remote/tls_sessions.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace {

struct SessionFree {
  void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
using SessionMap = std::map<std::string, std::unique_ptr<SSL_SESSION, SessionFree>>;

std::mutex sessionsMutex;

// Built after OpenSSL is initialised, so that it is freed before OpenSSL's own clean-up at exit.
SessionMap& sessions() {
  static SessionMap kept = (OPENSSL_init_ssl(0, nullptr), SessionMap{});
  return kept;
}

void freeKey(void* /*parent*/, void* key, CRYPTO_EX_DATA* /*data*/, int /*index*/, long /*argl*/, void* /*argp*/) {
  delete static_cast<std::string*>(key);
}

// The key a connection files its sessions under, freed with the connection.
int keyIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeKey);
  return index;
}

// Called by OpenSSL for each session the server offers (in TLS 1.3 after the handshake, while
// the first answer is read). Taking it returns 1.
int keepSession(SSL* ssl, SSL_SESSION* session) {
  const auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, keyIndex()));
  if (key == nullptr || SSL_SESSION_is_resumable(session) == 0) return 0;
  const std::lock_guard<std::mutex> lock(sessionsMutex);
  sessions()[*key].reset(session);
  return 1;
}

}  // namespace

void vaskmereTlsSessionsInstall(SSL_CTX* context) {
  // The client side only, and no store inside OpenSSL: sessions are filed by this module's key.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, keepSession);
}

bool vaskmereTlsSessionsOffer(SSL* ssl, const std::string& key) {
  auto* owned = new (std::nothrow) std::string(key);
  if (owned == nullptr || keyIndex() < 0 || SSL_set_ex_data(ssl, keyIndex(), owned) != 1) {
    delete owned;
    return false;
  }
  std::unique_ptr<SSL_SESSION, SessionFree> session;
  {
    const std::lock_guard<std::mutex> lock(sessionsMutex);
    if (const auto found = sessions().find(key); found != sessions().end()) {
      session = std::move(found->second);
      sessions().erase(found);
    }
  }
  // A session the server no longer takes costs nothing: the handshake goes on in full.
  if (session != nullptr) SSL_set_session(ssl, session.get());
  return true;
}
