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
// branch changed.
#pragma once

#include <cstdint>

#include "chunkstore/prolly_hash.h"
#include "remote/creds.h"
#include "remote/remote.h"

inline constexpr uint32_t kHttpDefaultTimeoutMs = 30000;
inline constexpr int64_t kHttpUploadBatchLimit = 33554432;

struct HttpConnection;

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
  HttpConnection* connection;  // kept alive between the requests of one operation; null when none
  char* preparedHead;          // the next get-chunks request's head, for preparedCount hashes; or null
  int64_t preparedHeadLength;
  int32_t preparedCount;
};

// Reads a /get-chunks answer of `count` entries into data and lengths (zeroed by the caller): null
// and 0 for a missing chunk, else a copy of at least one byte. SQLITE_ERROR when the body ends
// before the last entry (trailing bytes are ignored), SQLITE_NOMEM; what was handed out stays with
// the caller either way.
int httpDecodeGetChunks(const uint8_t* body, int64_t length, int32_t count, uint8_t** data, int32_t* lengths);

// Parses an "http://" or "https://" URL (a host, an optional port 1 to 65535, a path other than
// "/") and builds the remote, without a capture. Null for any other URL or when memory runs out.
VaskmereRemote* vaskmereHttpRemoteOpen(const char* url);
