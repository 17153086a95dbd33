// HttpRemote: a remote reached over HTTP(S), each operation one request to an endpoint under the
// URL's path. The protocol, which any server the engine talks to must answer:
//
//   GET  <prefix>/chunk/<40 hex>  200: the chunk's bytes
//   POST <prefix>/has-chunks      body: N hashes of 20 bytes; 200: N bytes, 1 present, 0 not
//   POST <prefix>/get-chunks      body: N hashes; 200: per hash in order a u32 BIG-endian length and
//                                 that many bytes, 0xFFFFFFFF for a missing chunk (no bytes)
//   POST <prefix>/chunks          body: entries of hash, u32 LITTLE-endian length, bytes; 200 or 204
//   GET  <prefix>/refs            200: the refs blob; 404 when the remote has none yet
//   PUT  <prefix>/refs            body: u16 little-endian branch length, branch, force byte, blob
//   PUT  <prefix>/refs-if         body: as /refs with the 20-byte expected refs hash after the force
//                                 byte; 409 when the refs no longer hash to it
//   POST <prefix>/commit          no body; 200 or 204
//
// Refused requests answer with a JSON body {"code":"<refs_changed|unauthorized|forbidden|not_found|
// toobig|non_ff>","sqlite":<code>}: a chunk that does not hash to its address 400 {"sqlite":11}, a
// refs update that is not a fast-forward 400 {"code":"non_ff","sqlite":19}.
//
// The server's duties, which the client relies on: it trusts a present chunk's whole subgraph, so
// /has-chunks answers 1 only for a chunk whose every descendant the server holds durably (a server
// keeping part of a failed upload must not report it), and it installs refs only over a complete
// graph, checking a stale expected hash, the fast-forward and that nothing outside the pushed
// branch changed. It serves two connections of one client at once: a chunk walk keeps its next
// get-chunks request under way on a second connection while it reads an answer on the first.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "remote/creds.h"
#include "remote/remote.h"

inline constexpr uint32_t kHttpDefaultTimeoutMs = 30000;
inline constexpr int64_t kHttpUploadBatchLimit = 33554432;

struct HttpConnection;

// A read sent ahead of the read of its answer, on a connection of its own until its answer is taken.
struct HttpSentRequest {
  HttpConnection* connection = nullptr;  // null: not sent
  bool reused = false;                   // a kept-alive connection, which the server may have closed
};

// A chunk walk's get-chunks request: its head, built on the operation's thread (the application's
// header provider is only asked there), its hashes, and the connection it went out on ahead of the
// read of its answer. At most this many are under way at once: one answer read while the server
// works on the next.
inline constexpr int32_t kHttpChunkRequestsAhead = 2;
struct HttpChunkRequest {
  char* head;  // holds credentials: wiped when freed
  int64_t headLength;
  ProllyHash* hashes;
  int32_t count;
  HttpSentRequest sent;
};

struct HttpRemote {
  VaskmereRemote base;
  char* host;
  uint32_t port;
  uint32_t tls;
  uint32_t timeoutMs;
  char* pathPrefix;      // without trailing slashes, never empty
  VaskmereCreds* creds;  // "https" only, when one was found
  char* audience;
  uint8_t* upload;  // the batch of chunks not yet sent
  int64_t uploadLength;
  int64_t uploadCapacity;
  uint8_t* pendingRefs;  // the refs update commit sends
  int32_t pendingRefsLength;
  ProllyHash expected;
  uint32_t conditional;
  char* scopeBranch;
  uint32_t force;
  char* lastError;
  // Kept alive between the requests of one operation (null slots: none), one per request that can be
  // under way at once.
  HttpConnection* idle[kHttpChunkRequestsAhead];
  HttpChunkRequest chunkRequests[kHttpChunkRequestsAhead];  // oldest first
  int32_t chunkRequestCount;
};

// Reads a /get-chunks answer of `count` entries into data and lengths (zeroed by the caller): null
// and 0 for a missing chunk, else a copy of at least one byte. SQLITE_ERROR when the body ends
// before the last entry (trailing bytes are ignored), SQLITE_NOMEM; what was handed out stays with
// the caller either way.
int httpDecodeGetChunks(const uint8_t* body, int64_t length, int32_t count, uint8_t** data, int32_t* lengths);

// Parses an "http://" or "https://" URL (a host, an optional port 1 to 65535, a path other than
// "/") and builds the remote, without a capture. Null for any other URL or when memory runs out.
VaskmereRemote* vaskmereHttpRemoteOpen(const char* url);
