/*
 * Answers a remote's HTTP protocol from one store file. A request passes a routing closure that
 * checks the server still exists, then the test's hook and admission callback, then a handler that
 * holds mutex_ for its work on the store. Uploaded chunks wait in staged_ until a refs update
 * writes them, installs the refs and commits, within that one request. If the store refuses the
 * update, the store is reopened while staged_ keeps its chunks, so a later update offers them
 * again.
 */
#include "engine/testing/remote_test_server.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "chunkstore/hashing/prolly_hash.h"
#include "remote/remote.h"

namespace {

constexpr size_t kHash = kProllyHashSize;

platform::testing::LoopbackResponse answer(int status, std::string body = {}) {
  return platform::testing::LoopbackResponse::withStatus(status, std::move(body));
}

// Codes without a case of their own become 400 with the number in the body: SQLITE_CORRUPT gives
// {"sqlite":11}, the same answer the handlers write by hand for a malformed body.
platform::testing::LoopbackResponse refusal(int rc) {
  if (rc == SQLITE_BUSY) return answer(409, R"({"code":"refs_changed","sqlite":5})");
  if (rc == SQLITE_CONSTRAINT) return answer(400, R"({"code":"non_ff","sqlite":19})");
  if (rc == SQLITE_NOTFOUND) return answer(404, R"({"code":"not_found","sqlite":12})");
  return answer(400, R"({"sqlite":)" + std::to_string(rc) + "}");
}

std::vector<ProllyHash> hashesOf(const std::string& body) {
  // The division rounds down: with 20-byte hashes a 45-byte body gives two hashes and its last
  // five bytes are ignored.
  std::vector<ProllyHash> hashes(body.size() / kHash);
  for (size_t i = 0; i < hashes.size(); ++i) std::memcpy(hashes[i].bytes, body.data() + i * kHash, kHash);
  return hashes;
}

}  // namespace

RemoteTestServer::RemoteTestServer(const std::string& path, const std::string& prefix,
                                   const platform::testing::TlsIdentity* identity)
    : path_(path), prefix_(prefix), tls_(identity != nullptr) {
  // The store is opened before the routes are added, so no request can meet a null store_; a
  // failed open throws out of the constructor.
  reopen();
  // Kept alive as a hosted remote keeps its connections: an operation's requests share one.
  using platform::testing::LoopbackServer;
  owned_ = identity != nullptr ? std::make_unique<LoopbackServer>(*identity, false, LoopbackServer::kKeptAlive)
                               : std::make_unique<LoopbackServer>(LoopbackServer::kKeptAlive);
  server_ = owned_.get();
  addRoutes();
}

RemoteTestServer::RemoteTestServer(const std::string& path, const std::string& prefix,
                                   platform::testing::LoopbackServer& shared, bool tls)
    : path_(path), prefix_(prefix), tls_(tls), server_(&shared) {
  // The tls flag only chooses the scheme that url() prints; the shared server was already set up
  // as plain or TLS by its owner.
  reopen();
  addRoutes();
}

// The routes reach this server through its liveness record: a shared loopback server outlives the
// remote and answers 404 once the remote is gone.
void RemoteTestServer::addRoutes() {
  // Each closure holds its own shared_ptr to the record, never a bare this, so the record stays
  // valid for as long as the loopback server keeps the route.
  const auto route = [live = live_](Response (RemoteTestServer::*handler)(const Request&)) {
    return [live, handler](const Request& r) {
      // Held until the handler returns. Requests share the lock and can overlap, while the
      // destructor, which takes it exclusively, has to wait for them.
      const std::shared_lock<std::shared_mutex> lock(live->mutex);
      if (live->server == nullptr) return answer(404);
      return live->server->routed(r, handler);
    };
  };
  server_->handle("GET", prefix_ + "/refs", route(&RemoteTestServer::refs));
  server_->handleUnder("GET", prefix_ + "/chunk/", route(&RemoteTestServer::chunk));
  server_->handle("POST", prefix_ + "/has-chunks", route(&RemoteTestServer::hasChunks));
  server_->handle("POST", prefix_ + "/get-chunks", route(&RemoteTestServer::getChunks));
  server_->handle("POST", prefix_ + "/chunks", route(&RemoteTestServer::chunks));
  server_->handle("PUT", prefix_ + "/refs", route(&RemoteTestServer::updateRefs));
  server_->handle("PUT", prefix_ + "/refs-if", route(&RemoteTestServer::updateRefsIf));
  server_->handle("POST", prefix_ + "/commit", route(&RemoteTestServer::commit));
}

RemoteTestServer::~RemoteTestServer() {
  owned_.reset();
  {
    // Waits for the requests already inside a route, so no handler is using the store when it is
    // closed below. A request that arrives later finds null and gets 404.
    const std::unique_lock<std::shared_mutex> lock(live_->mutex);
    live_->server = nullptr;
  }
  if (store_ != nullptr) store_->close(store_);
}

std::string RemoteTestServer::url(const std::string& host) const {
  return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(server_->port()) + prefix_;
}

// Drops whatever a failed update left uncommitted.
void RemoteTestServer::reopen() {
  // Null on the constructor's call. From update() this runs with mutex_ held, so no other handler
  // uses the handle while it is replaced.
  if (store_ != nullptr) store_->close(store_);
  store_ = vaskmereFsRemoteOpen(nullptr, path_.c_str(), true);
  if (store_ == nullptr) throw std::runtime_error("cannot open the server's store");
}

void RemoteTestServer::beforeEachRequest(std::function<void(const Request&)> hook) {
  const std::lock_guard<std::mutex> lock(hookMutex_);
  hook_ = std::move(hook);
}

void RemoteTestServer::admitWith(Admission admission) {
  const std::lock_guard<std::mutex> lock(hookMutex_);
  admission_ = std::move(admission);
}

RemoteTestServer::Response RemoteTestServer::routed(const Request& request,
                                                    Response (RemoteTestServer::*route)(const Request&)) {
  std::function<void(const Request&)> hook;
  Admission admission;
  {
    // The callbacks are copied under the lock and run outside it, so one of them may install
    // another callback or send a request of its own without blocking on hookMutex_.
    const std::lock_guard<std::mutex> lock(hookMutex_);
    hook = hook_;
    admission = admission_;
  }
  // The hook runs before admission is asked, so it also sees the requests that admission then
  // refuses.
  if (hook) hook(request);
  if (admission) {
    if (std::optional<Response> refusal = admission(request)) return std::move(*refusal);
  }
  return (this->*route)(request);
}

// GET <prefix>/chunk/<40 hex>: the chunk, or 404 when the store lacks it.
RemoteTestServer::Response RemoteTestServer::chunk(const Request& request) {
  const std::string hex = request.path.substr(prefix_.size() + std::string("/chunk/").size());
  ProllyHash hash{};
  // A name of the wrong length, or with uppercase digits, is answered like an absent chunk, not as
  // a bad request. The check also ensures that stoi below only gets pairs of hex digits.
  if (hex.size() != 2 * kHash || hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return refusal(SQLITE_NOTFOUND);
  }
  // Two digits make one byte: for i = 1 the characters 2 and 3 are read, and "a3" becomes 163.
  for (size_t i = 0; i < kHash; ++i) hash.bytes[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  const std::lock_guard<std::mutex> lock(mutex_);
  uint8_t* data = nullptr;
  int32_t length = 0;
  const int rc = store_->getChunk(store_, &hash, &data, &length);
  if (rc != SQLITE_OK || data == nullptr) {
    sqlite3_free(data);
    return refusal(SQLITE_NOTFOUND);
  }
  std::string body(reinterpret_cast<char*>(data), size_t(length));
  sqlite3_free(data);
  return answer(200, std::move(body));
}

RemoteTestServer::Response RemoteTestServer::refs(const Request&) {
  const std::lock_guard<std::mutex> lock(mutex_);
  uint8_t* blob = nullptr;
  int32_t length = 0;
  const int rc = store_->getRefs(store_, &blob, &length);
  // Success with a null blob means there are no refs to send and becomes 404; a real error keeps
  // its own code.
  if (rc != SQLITE_OK || blob == nullptr) {
    sqlite3_free(blob);
    return refusal(rc == SQLITE_OK ? SQLITE_NOTFOUND : rc);
  }
  std::string body(reinterpret_cast<char*>(blob), size_t(length));
  sqlite3_free(blob);
  return answer(200, std::move(body));
}

RemoteTestServer::Response RemoteTestServer::hasChunks(const Request& request) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::vector<ProllyHash> hashes = hashesOf(request.body);
  // One byte per requested hash, in request order, which the store fills in place. An empty
  // request skips the store and gets an empty 200.
  std::string present(hashes.size(), '\0');
  if (!hashes.empty()) {
    const int rc =
        store_->hasChunks(store_, hashes.data(), int32_t(hashes.size()), reinterpret_cast<uint8_t*>(present.data()));
    if (rc != SQLITE_OK) return refusal(rc);
  }
  return answer(200, std::move(present));
}

// Read in one batch, as the store reads many chunks in file order.
RemoteTestServer::Response RemoteTestServer::getChunks(const Request& request) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::vector<ProllyHash> hashes = hashesOf(request.body);
  std::vector<uint8_t*> data(hashes.size(), nullptr);
  std::vector<int32_t> lengths(hashes.size(), 0);
  int rc = SQLITE_OK;
  if (!hashes.empty()) rc = store_->getChunks(store_, hashes.data(), int32_t(hashes.size()), data.data(), lengths.data());
  std::string body;
  size_t total = 0;
  for (const int32_t length : lengths) total += 4 + size_t(length);
  body.reserve(total);
  for (size_t i = 0; i < hashes.size(); ++i) {
    // The all-ones size marks a chunk the store lacks, which keeps it apart from a chunk of length
    // zero.
    const uint32_t size = rc == SQLITE_OK && data[i] != nullptr ? uint32_t(lengths[i]) : 0xFFFFFFFFu;
    // The size goes out high byte first, so 300 is sent as 00 00 01 2C. The lengths that chunks()
    // reads are low byte first.
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(char((size >> shift) & 0xff));
    if (size != 0xFFFFFFFFu) body.append(reinterpret_cast<char*>(data[i]), size_t(lengths[i]));
    sqlite3_free(data[i]);
  }
  // Checked only after the loop, so that buffers the store filled before failing are freed as
  // well.
  if (rc != SQLITE_OK) return refusal(rc);
  return answer(200, std::move(body));
}

RemoteTestServer::Response RemoteTestServer::chunks(const Request& request) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::string& body = request.body;
  // Records are gathered here first, so a bad record anywhere in the body leaves staged_ as it
  // was.
  std::map<std::string, std::string> batch;
  for (size_t at = 0; at < body.size();) {
    // A record is a hash, a four-byte length and the chunk: 29 bytes for a 5-byte chunk with a
    // 20-byte hash. This check comes first so that the subtraction in the next one cannot wrap
    // below zero.
    if (body.size() - at < kHash + 4) return answer(400, R"({"sqlite":11})");
    uint32_t length = 0;
    // Low byte first: 2C 01 00 00 reads as 300.
    for (int k = 0; k < 4; ++k) length |= uint32_t(uint8_t(body[at + kHash + size_t(k)])) << (8 * k);
    if (body.size() - at - kHash - 4 < length) return answer(400, R"({"sqlite":11})");
    const std::string hash = body.substr(at, kHash);
    const std::string chunk = body.substr(at + kHash + 4, length);
    ProllyHash computed{};
    prollyHashCompute(chunk.data(), chunk.size(), &computed);
    if (std::memcmp(computed.bytes, hash.data(), kHash) != 0) return answer(400, R"({"sqlite":11})");
    batch.emplace(hash, chunk);
    at += kHash + 4 + length;
  }
  // Hashes already staged keep their entry; both copies passed the hash check, so nothing is lost.
  staged_.insert(batch.begin(), batch.end());
  return answer(204);
}

RemoteTestServer::Response RemoteTestServer::updateRefs(const Request& request) { return update(request, false); }

RemoteTestServer::Response RemoteTestServer::updateRefsIf(const Request& request) { return update(request, true); }

void RemoteTestServer::failNextRefsUpdate() {
  const std::lock_guard<std::mutex> lock(mutex_);
  failNextUpdate_ = true;
}

void RemoteTestServer::dropAfterNextRefsUpdate() {
  const std::lock_guard<std::mutex> lock(mutex_);
  dropAfterNextUpdate_ = true;
}

RemoteTestServer::Response RemoteTestServer::update(const Request& request, bool conditional) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (failNextUpdate_) {
    failNextUpdate_ = false;
    return answer(500, "{}");
  }
  const std::string& body = request.body;
  if (body.size() < 3) return answer(400, R"({"sqlite":11})");
  // The body is a two-byte branch length, low byte first, the branch name, a force byte, the
  // expected hash when conditional, then the refs blob. For "main" the blob starts at 2 + 4 + 1 =
  // 7, or at 27 with a 20-byte hash.
  const size_t branchLength = uint8_t(body[0]) | (size_t(uint8_t(body[1])) << 8);
  const size_t blobAt = 2 + branchLength + 1 + (conditional ? kHash : 0);
  // At least one blob byte is required, which also keeps the reads of the name, force byte and
  // hash below inside the body.
  if (body.size() <= blobAt) return answer(400, R"({"sqlite":11})");
  const std::string branch = body.substr(2, branchLength);
  const uint32_t force = uint8_t(body[2 + branchLength]);
  ProllyHash expected{};
  if (conditional) std::memcpy(expected.bytes, body.data() + 3 + branchLength, kHash);
  // The staged chunks go in with the update; the store's own checks refuse refs over an incomplete
  // graph, a stale expected hash and a change that is not a fast-forward.
  int rc = SQLITE_OK;
  for (const auto& [hash, chunk] : staged_) {
    ProllyHash address{};
    std::memcpy(address.bytes, hash.data(), kHash);
    rc = store_->putChunk(store_, &address, reinterpret_cast<const uint8_t*>(chunk.data()), int32_t(chunk.size()));
    if (rc != SQLITE_OK) break;
  }
  const auto* blob = reinterpret_cast<const uint8_t*>(body.data() + blobAt);
  const auto blobLength = int32_t(body.size() - blobAt);
  if (rc == SQLITE_OK) {
    rc = conditional ? store_->setRefsIf(store_, &expected, branch.c_str(), force, blob, blobLength)
                     : store_->setRefs(store_, branch.c_str(), force, blob, blobLength);
  }
  // Installed and committed within this request: the store's writer lock belongs to the thread
  // that took it, and each request may run on another.
  if (rc == SQLITE_OK) rc = store_->commit(store_);
  if (rc != SQLITE_OK) {
    reopen();
    return refusal(rc);
  }
  staged_.clear();
  // Reached only after a successful commit, so a refused update leaves the flag set for the next
  // one.
  if (dropAfterNextUpdate_) {
    dropAfterNextUpdate_ = false;
    return platform::testing::LoopbackResponse::dropped();
  }
  return answer(204);
}

// The update was committed with the refs.
RemoteTestServer::Response RemoteTestServer::commit(const Request&) { return answer(204); }
