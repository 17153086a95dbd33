/*
 * Implements the VaskmereRemote operations over HTTP on the state kept in one HttpRemote. Writes
 * are held back: httpPutChunk gathers chunks in a buffer that goes out when the next one would not
 * fit, and httpSetRefs only stores the refs update, until httpCommit sends the remaining chunks,
 * the refs and the commit in that order. Reads go out at once, and httpRequestChunks can send a
 * batch ahead of the httpGetChunks that collects it, provided batches are collected in the order
 * requested. Answers pass through exchange, which turns an unwanted status into an error code and
 * the remote's last error.
 */
#include "remote/http_remote.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "encoding/big_endian.h"
#include "encoding/little_endian.h"
#include "objects/hash_text.h"
#include "remote/http_chunks_body.h"
#include "remote/http_connection.h"
#include "remote/http_exchange.h"
#include "remote/remote_capture.h"

namespace {

// Each upload entry is the chunk's hash, a 32-bit length and then the chunk's bytes.
constexpr int64_t kUploadEntryOverhead = kProllyHashSize + 4;
constexpr int64_t kFirstUploadBuffer = 4096;

// The cast relies on `base` sitting at the start of the HttpRemote that vaskmereHttpRemoteOpen
// allocated.
HttpRemote* httpOf(VaskmereRemote* base) { return reinterpret_cast<HttpRemote*>(base); }

bool accepted(int status) { return status == 200 || status == 204; }

// One request to <prefix><endpoint>. A status outside `ok` goes through the error mapping.
int exchange(HttpRemote* remote, const char* method, const std::string& endpoint, const uint8_t* body, int64_t length,
             HttpResend resend, uint8_t** response, int64_t* responseLength, bool publishing = false,
             bool onlyOk200 = false, const std::string* preparedHead = nullptr, const HttpSentRequest* sent = nullptr,
             HttpBodyReader* bodyReader = nullptr) {
  const std::string path = std::string(remote->pathPrefix) + endpoint;
  int status = 0;
  HttpResponseMeta meta{};
  // A prepared head already contains the method and path, so both arguments go unused then.
  // Without one, `sent` and `bodyReader` are not passed on and the body comes back whole in
  // *response.
  int rc = preparedHead != nullptr
               ? httpSendRequest(remote, *preparedHead, body, length, resend, &status, response, responseLength, &meta,
                                 publishing, sent, bodyReader)
               : httpRequest(remote, method, path.c_str(), body, length, resend, &status, response, responseLength,
                             &meta, publishing);
  if (rc != SQLITE_OK) return rc;
  // Reads that need a body ask for 200 alone, so a 204 fails for them instead of passing as an
  // empty answer.
  if (onlyOk200 ? status == 200 : accepted(status)) return SQLITE_OK;
  const char* text = nullptr;
  rc = httpMapError(&remote->base, status, *response, *responseLength, meta, &text);
  // The text is copied here, before the response is freed, so the last error never depends on the
  // response's memory.
  httpSetLastError(remote, text);
  sqlite3_free(*response);
  *response = nullptr;
  *responseLength = 0;
  return rc;
}

// A write whose answer is ignored: sent again only when it cannot have reached the server whole.
int send(HttpRemote* remote, const char* method, const std::string& endpoint, const uint8_t* body, int64_t length,
         bool publishing = false) {
  uint8_t* response = nullptr;
  int64_t responseLength = 0;
  const int rc = exchange(remote, method, endpoint, body, length, HttpResend::unlessDelivered, &response,
                          &responseLength, publishing);
  sqlite3_free(response);
  return rc;
}

int flushUploadBatch(HttpRemote* remote) {
  if (remote->uploadLength == 0) return SQLITE_OK;
  const int rc = send(remote, "POST", "/chunks", remote->upload, remote->uploadLength);
  // The length is reset only after success, so a failed batch stays buffered and the next flush
  // sends it again. The buffer itself is kept for the next batch.
  if (rc == SQLITE_OK) remote->uploadLength = 0;
  return rc;
}

int httpGetChunk(VaskmereRemote* base, const ProllyHash* hash, uint8_t** data, int32_t* length) {
  *data = nullptr;
  *length = 0;
  char hex[kHashTextLength + 1];
  vaskmereHashToHex(*hash, hex);
  int64_t bodyLength = 0;
  const int rc =
      exchange(httpOf(base), "GET", std::string("/chunk/") + hex, nullptr, 0, HttpResend::always, data, &bodyLength,
               false, true);
  // The interface reports lengths as int32_t, so a longer body is freed and refused rather than
  // given a truncated length.
  if (rc == SQLITE_OK && bodyLength > INT32_MAX) {
    sqlite3_free(*data);
    *data = nullptr;
    return SQLITE_TOOBIG;
  }
  *length = int32_t(bodyLength);
  return rc;
}

// Copies the chunk into the upload buffer, so the caller may release its data on return. A network
// error returned here belongs to the earlier chunks being flushed; the new chunk has not been
// added then.
int httpPutChunk(VaskmereRemote* base, const ProllyHash* hash, const uint8_t* data, int32_t length) {
  HttpRemote* remote = httpOf(base);
  if (length < 0) return SQLITE_CORRUPT;
  const int64_t entry = kUploadEntryOverhead + length;
  // The first test lets a single chunk larger than the batch limit through: it enters an empty
  // buffer and goes out alone at the next flush.
  if (remote->uploadLength > 0 && remote->uploadLength + entry > kHttpUploadBatchLimit) {
    if (const int rc = flushUploadBatch(remote); rc != SQLITE_OK) return rc;
  }
  if (remote->uploadLength + entry > remote->uploadCapacity) {
    // Doubling keeps repeated growth cheap: an empty remote that needs 10000 bytes goes 4096,
    // 8192, 16384.
    int64_t capacity = remote->uploadCapacity > 0 ? remote->uploadCapacity : kFirstUploadBuffer;
    while (capacity < remote->uploadLength + entry) capacity *= 2;
    // The result goes to a separate pointer because a failed realloc leaves the old block valid,
    // and with it the chunks already gathered.
    auto* grown = static_cast<uint8_t*>(sqlite3_realloc64(remote->upload, uint64_t(capacity)));
    if (grown == nullptr) return SQLITE_NOMEM;
    remote->upload = grown;
    remote->uploadCapacity = capacity;
  }
  uint8_t* at = remote->upload + remote->uploadLength;
  std::memcpy(at, hash->bytes, kProllyHashSize);
  const auto size = uint32_t(length);
  encodeFixed32(at + kProllyHashSize, size);
  if (length > 0) std::memcpy(at + kUploadEntryOverhead, data, size_t(length));
  remote->uploadLength += entry;
  return SQLITE_OK;
}

int httpHasChunks(VaskmereRemote* base, const ProllyHash* hashes, int32_t count, uint8_t* present) {
  if (count < 1) return SQLITE_OK;
  HttpRemote* remote = httpOf(base);
  uint8_t* body = nullptr;
  int64_t length = 0;
  // The hashes go out as one contiguous block, straight from the array. Though a POST, this is a
  // read, so it may be sent again freely.
  int rc = exchange(remote, "POST", "/has-chunks", hashes[0].bytes, int64_t(count) * int64_t(kProllyHashSize),
                    HttpResend::always, &body, &length, false, true);
  if (rc != SQLITE_OK) return rc;
  // The answer must be one byte per hash, each 0 or 1. It is checked whole before the copy, so
  // `present` is untouched on failure.
  bool valid = length == count;
  for (int64_t i = 0; valid && i < length; ++i) valid = body[i] <= 1;
  if (valid) {
    std::memcpy(present, body, size_t(count));
  } else {
    httpCaptureProtocol(remote, SQLITE_PROTOCOL, 200, nullptr);
    rc = SQLITE_PROTOCOL;
  }
  sqlite3_free(body);
  return rc;
}

void freeChunkRequest(HttpChunkRequest* request) {
  // The head holds the bearer token and the application's headers, so it is wiped before its
  // memory is returned.
  if (request->head != nullptr) OPENSSL_cleanse(request->head, size_t(request->headLength));
  sqlite3_free(request->head);
  sqlite3_free(request->hashes);
  vaskmereConnClose(request->sent.connection);
  *request = HttpChunkRequest{};
}

void dropChunkRequests(HttpRemote* remote) {
  for (int32_t i = 0; i < remote->chunkRequestCount; ++i) freeChunkRequest(&remote->chunkRequests[i]);
  remote->chunkRequestCount = 0;
}

// The get-chunks request for these hashes, built here, on the walk's thread, so that the application's
// header provider is only ever asked from the thread that runs the operation, and sent at once on a
// connection of its own: the server reads and frames these chunks while the answer before is read.
int httpRequestChunks(VaskmereRemote* base, const ProllyHash* hashes, int32_t count) {
  HttpRemote* remote = httpOf(base);
  if (count < 1) return SQLITE_OK;
  // The list is full: a batch must be collected with httpGetChunks before another can be
  // requested.
  if (remote->chunkRequestCount == kHttpChunkRequestsAhead) return SQLITE_MISUSE;
  const std::string path = std::string(remote->pathPrefix) + "/get-chunks";
  const int64_t bodyLength = int64_t(count) * int64_t(kProllyHashSize);
  std::string head;
  int rc = httpRequestHead(remote, "POST", path.c_str(), bodyLength, &head);
  HttpChunkRequest request{};
  if (rc == SQLITE_OK) {
    request.head = static_cast<char*>(sqlite3_malloc64(head.size() + 1));
    request.hashes = static_cast<ProllyHash*>(sqlite3_malloc64(uint64_t(bodyLength)));
    rc = request.head != nullptr && request.hashes != nullptr ? SQLITE_OK : SQLITE_NOMEM;
  }
  if (rc == SQLITE_OK) {
    std::memcpy(request.head, head.data(), head.size());
    request.headLength = int64_t(head.size());
    // The hashes are copied because takeChunkRequest later compares them with the batch being
    // collected, when the caller's array may have changed.
    std::memcpy(static_cast<void*>(request.hashes), hashes, size_t(bodyLength));
    request.count = count;
    // A request that could not be sent is still listed, with a null connection; httpGetChunks then
    // sends it whole from the saved head, without asking the header provider again.
    request.sent = httpSendAhead(remote, head, hashes[0].bytes, bodyLength);
    remote->chunkRequests[remote->chunkRequestCount++] = request;
  } else {
    freeChunkRequest(&request);
  }
  // Wipes the local copy of the credentials on success and failure alike; the listed request keeps
  // its own.
  OPENSSL_cleanse(head.data(), head.size());
  return rc;
}

// The oldest request under way when it asks for these hashes, taken off the list; else none, and
// every request under way is dropped (a walk reads its batches in the order it requested them).
HttpChunkRequest takeChunkRequest(HttpRemote* remote, const ProllyHash* hashes, int32_t count) {
  HttpChunkRequest request{};
  // Count, hashes and their order must all match. The same hashes in another order do not, since
  // the answer's chunks are assigned by position.
  if (remote->chunkRequestCount > 0 && remote->chunkRequests[0].count == count &&
      std::memcmp(remote->chunkRequests[0].hashes, hashes, sizeof(ProllyHash) * size_t(count)) == 0) {
    request = remote->chunkRequests[0];
    // With three requests under way, the second and third move to slots 0 and 1. Slot 2 is then
    // cleared, so no connection or head is owned by two slots.
    std::memmove(static_cast<void*>(&remote->chunkRequests[0]), &remote->chunkRequests[1],
                 sizeof(HttpChunkRequest) * size_t(remote->chunkRequestCount - 1));
    remote->chunkRequests[--remote->chunkRequestCount] = HttpChunkRequest{};
  } else {
    dropChunkRequests(remote);
  }
  return request;
}

int httpGetChunks(VaskmereRemote* base, const ProllyHash* hashes, int32_t count, uint8_t** data, int32_t* lengths) {
  if (count < 1) return SQLITE_OK;
  HttpRemote* remote = httpOf(base);
  // Clearing the outputs first gives the caller defined values even when the exchange fails before
  // a chunk arrives.
  for (int32_t i = 0; i < count; ++i) {
    data[i] = nullptr;
    lengths[i] = 0;
  }
  HttpChunkRequest request = takeChunkRequest(remote, hashes, count);
  std::string head;
  if (request.head != nullptr) head.assign(request.head, size_t(request.headLength));
  uint8_t* body = nullptr;
  int64_t length = 0;
  GetChunksBody chunks(count, data, lengths);
  // With no matching request under way the head is null, and this becomes an ordinary request that
  // builds its own head.
  int rc = exchange(remote, "POST", "/get-chunks", hashes[0].bytes, int64_t(count) * int64_t(kProllyHashSize),
                    HttpResend::always, &body, &length, false, true, request.head != nullptr ? &head : nullptr,
                    &request.sent, &chunks);
  // The exchange took the connection over.
  request.sent.connection = nullptr;
  // With its connection set to null, this releases only the saved head and hashes.
  freeChunkRequest(&request);
  OPENSSL_cleanse(head.data(), head.size());
  if (rc != SQLITE_OK) {
    // An attempt whose answer the connection cut may have handed out chunks before the failure.
    chunks.discard();
    return rc;
  }
  // An answer without a length of its own was read whole.
  if (chunks.bodyTaken() < 0) chunks.decode(body, length);
  sqlite3_free(body);
  rc = chunks.result();
  // The exchange itself succeeded, so a decoding failure is recorded under status 200.
  if (rc != SQLITE_OK) httpCaptureProtocol(remote, rc, 200, nullptr);
  return rc;
}

}  // namespace

// Runs the decoder of httpGetChunks over a body already in memory. It takes no remote, so a
// failure is only returned, not recorded.
int httpDecodeGetChunks(const uint8_t* body, int64_t length, int32_t count, uint8_t** data, int32_t* lengths) {
  GetChunksBody chunks(count, data, lengths);
  chunks.decode(body, length);
  return chunks.result();
}

namespace {

int httpGetRefs(VaskmereRemote* base, uint8_t** blob, int32_t* length) {
  *blob = nullptr;
  *length = 0;
  int64_t bodyLength = 0;
  const int rc = exchange(httpOf(base), "GET", "/refs", nullptr, 0, HttpResend::always, blob, &bodyLength, false, true);
  // Same size rule as in httpGetChunk.
  if (rc == SQLITE_OK && bodyLength > INT32_MAX) {
    sqlite3_free(*blob);
    *blob = nullptr;
    return SQLITE_TOOBIG;
  }
  *length = int32_t(bodyLength);
  return rc;
}

// Forgets the stored refs update. `force` and `expected` keep their old values: httpSetRefs
// overwrites the first, and the second is read only while `conditional` is set.
void clearPending(HttpRemote* remote) {
  sqlite3_free(remote->pendingRefs);
  sqlite3_free(remote->scopeBranch);
  remote->pendingRefs = nullptr;
  remote->pendingRefsLength = 0;
  remote->scopeBranch = nullptr;
  remote->conditional = 0;
}

// Stores copies of the branch and blob for httpCommit and sends nothing. Each call replaces the
// update before it, and a null or empty blob leaves no update, so the commit skips the refs step.
int httpSetRefs(VaskmereRemote* base, const char* branch, uint32_t force, const uint8_t* blob, int32_t length) {
  HttpRemote* remote = httpOf(base);
  clearPending(remote);
  if (branch != nullptr && (remote->scopeBranch = sqlite3_mprintf("%s", branch)) == nullptr) return SQLITE_NOMEM;
  remote->force = force;
  if (blob != nullptr && length >= 1) {
    remote->pendingRefs = static_cast<uint8_t*>(sqlite3_malloc(length));
    if (remote->pendingRefs == nullptr) return SQLITE_NOMEM;
    std::memcpy(remote->pendingRefs, blob, size_t(length));
    remote->pendingRefsLength = length;
  }
  return SQLITE_OK;
}

int httpSetRefsIf(VaskmereRemote* base, const ProllyHash* expected, const char* branch, uint32_t force,
                  const uint8_t* blob, int32_t length) {
  const int rc = httpSetRefs(base, branch, force, blob, length);
  if (rc != SQLITE_OK) return rc;
  HttpRemote* remote = httpOf(base);
  remote->expected = expected != nullptr ? *expected : ProllyHash{};
  // Must follow httpSetRefs, which resets `conditional` through clearPending; set earlier, the
  // update would go out unconditionally.
  remote->conditional = 1;
  return SQLITE_OK;
}

// u16 little-endian branch length, branch, force byte, the expected hash when conditional, blob.
std::string refsUpdateBody(const HttpRemote* remote) {
  // For branch "main", no force, no condition and a 10-byte blob the body is 04 00, "main", 00 and
  // the blob: 2 + 4 + 1 + 10 = 17 bytes. A null branch is written as length 0.
  const std::string branch = remote->scopeBranch != nullptr ? remote->scopeBranch : "";
  std::string body;
  uint8_t branchLength[2];
  encodeFixed16(branchLength, uint16_t(branch.size()));
  body.append(reinterpret_cast<const char*>(branchLength), sizeof branchLength);
  body += branch;
  body.push_back(remote->force != 0 ? 1 : 0);
  if (remote->conditional != 0) body.append(reinterpret_cast<const char*>(remote->expected.bytes), kProllyHashSize);
  body.append(reinterpret_cast<const char*>(remote->pendingRefs), size_t(remote->pendingRefsLength));
  return body;
}

int httpCommit(VaskmereRemote* base) {
  HttpRemote* remote = httpOf(base);
  remoteCaptureSetPhase(base, kRemotePhaseTransfer);
  // Chunks go first so that the server has them before any ref can point to them.
  int rc = flushUploadBatch(remote);
  if (rc != SQLITE_OK) return rc;
  if (remote->pendingRefs != nullptr && remote->pendingRefsLength >= 1) {
    const std::string body = refsUpdateBody(remote);
    remoteCaptureSetPhase(base, kRemotePhaseRefs);
    // The body has no mark saying whether it holds the expected hash. The endpoint tells the
    // server, so both must be chosen from the same `conditional` field.
    rc = send(remote, "PUT", remote->conditional != 0 ? "/refs-if" : "/refs",
              reinterpret_cast<const uint8_t*>(body.data()), int64_t(body.size()), true);
    if (rc != SQLITE_OK) return rc;
    // Confirmed as soon as the refs write is accepted; a failure of the commit request below does
    // not take that back.
    remoteCaptureSetPublication(base, kRemoteConfirmed);
  }
  remoteCaptureSetPhase(base, kRemotePhaseCommit);
  if ((rc = send(remote, "POST", "/commit", nullptr, 0)) != SQLITE_OK) return rc;
  // Reached only when every step succeeded. After a failure the buffer and the stored refs update
  // stay in the remote.
  sqlite3_free(remote->upload);
  remote->upload = nullptr;
  remote->uploadLength = remote->uploadCapacity = 0;
  clearPending(remote);
  return SQLITE_OK;
}

// Releases everything the remote owns, and the remote last. Buffered chunks and a stored refs
// update are dropped, not sent. It also cleans up a half-built remote for vaskmereHttpRemoteOpen.
int httpClose(VaskmereRemote* base) {
  HttpRemote* remote = httpOf(base);
  vaskmereSyncErrorRemoteClear(base);
  dropChunkRequests(remote);
  httpDropConnection(remote);
  clearPending(remote);
  vaskmereCredsFree(remote->creds);
  sqlite3_free(remote->audience);
  sqlite3_free(remote->upload);
  sqlite3_free(remote->host);
  sqlite3_free(remote->pathPrefix);
  sqlite3_free(remote->lastError);
  sqlite3_free(remote);
  return SQLITE_OK;
}

// The remote owns the text: it lasts until the last error is next replaced or the remote is
// closed. Null when there is none.
const char* httpErrMsg(VaskmereRemote* base) { return httpOf(base)->lastError; }

void httpForgetErrMsg(VaskmereRemote* base) { httpSetLastError(httpOf(base), nullptr); }

// Takes plain decimal digits only: "1500" gives 1500, while "2s", "-1", "0", an empty text or a
// number above INT32_MAX gives the default.
uint32_t timeoutFromEnvironment() {
  const char* text = std::getenv("VASKMERE_HTTP_TIMEOUT_MS");
  if (text == nullptr || text[0] == '\0') return kHttpDefaultTimeoutMs;
  int64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return kHttpDefaultTimeoutMs;
    value = value * 10 + (*c - '0');
    // Checked at each digit, so the value cannot overflow int64_t however long the text is.
    if (value > INT32_MAX) return kHttpDefaultTimeoutMs;
  }
  return value == 0 ? kHttpDefaultTimeoutMs : uint32_t(value);
}

// Splits the URL; false for anything malformed.
bool parseUrl(const std::string& url, bool* tls, std::string* host, uint32_t* port, std::string* path) {
  std::string rest;
  if (url.rfind("https://", 0) == 0) {
    *tls = true;
    *port = 443;
    rest = url.substr(8);
  } else if (url.rfind("http://", 0) == 0) {
    *tls = false;
    *port = 80;
    rest = url.substr(7);
  } else {
    return false;
  }
  // For the rest "h:8443/db//" the host is "h", the port 8443 and the path "/db". The outputs may
  // be partly set when the result is false.
  const size_t hostEnd = rest.find_first_of(":/");
  *host = rest.substr(0, hostEnd);
  if (host->empty() || hostEnd == std::string::npos) return false;
  size_t at = hostEnd;
  if (rest[at] == ':') {
    const size_t portEnd = rest.find('/', at + 1);
    const std::string digits = rest.substr(at + 1, portEnd == std::string::npos ? std::string::npos : portEnd - at - 1);
    // At most five digits keeps std::stoi within int; 99999 converts and is then refused by the
    // range check.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    const int value = std::stoi(digits);
    if (value < 1 || value > 65535) return false;
    *port = uint32_t(value);
    if (portEnd == std::string::npos) return false;
    at = portEnd;
  }
  *path = rest.substr(at);
  while (!path->empty() && path->back() == '/') path->pop_back();
  // Trailing slashes are gone because endpoints begin with one: "/db" + "/refs". A URL with no
  // path, or only "/", is refused.
  return !path->empty();
}

}  // namespace

// Returns null for a null or malformed URL and for lack of memory, without telling them apart. The
// caller releases the remote through its close function.
VaskmereRemote* vaskmereHttpRemoteOpen(const char* url) {
  bool tls = false;
  std::string host;
  std::string path;
  uint32_t port = 0;
  if (url == nullptr || !parseUrl(url, &tls, &host, &port, &path)) return nullptr;
  auto* remote = static_cast<HttpRemote*>(sqlite3_malloc(sizeof(HttpRemote)));
  if (remote == nullptr) return nullptr;
  // Zeroing makes all pointers null and all counts 0, which httpClose needs if a copy below fails.
  std::memset(static_cast<void*>(remote), 0, sizeof(HttpRemote));
  remote->base.getChunk = httpGetChunk;
  remote->base.putChunk = httpPutChunk;
  remote->base.hasChunks = httpHasChunks;
  remote->base.getChunks = httpGetChunks;
  remote->base.requestChunks = httpRequestChunks;
  remote->base.getRefs = httpGetRefs;
  remote->base.setRefs = httpSetRefs;
  remote->base.setRefsIf = httpSetRefsIf;
  remote->base.commit = httpCommit;
  remote->base.close = httpClose;
  remote->base.errMsg = httpErrMsg;
  remote->base.forgetErrMsg = httpForgetErrMsg;
  remote->base.flags = kRemoteWalkPresentRoots;
  remote->port = port;
  remote->tls = tls ? 1 : 0;
  remote->timeoutMs = timeoutFromEnvironment();
  remote->host = sqlite3_mprintf("%s", host.c_str());
  remote->pathPrefix = sqlite3_mprintf("%s", path.c_str());
  if (remote->host == nullptr || remote->pathPrefix == nullptr) {
    httpClose(&remote->base);
    return nullptr;
  }
  // Credentials are looked up for https only; over plain http both fields stay null.
  if (tls) credsResolveForHost(remote->host, &remote->creds, &remote->audience);
  return &remote->base;
}
