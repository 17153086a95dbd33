// sqlite3_vaskmere_remote_head: one branch's head on an HTTP(S) remote, without a database.
#include <cstring>

#include "chunkstore/refs/refs_blob.h"
#include "chunkstore/refs/refs_model.h"
#include "objects/hash_text.h"
#include "remote/http_remote.h"
#include "remote/remote_capture.h"
#include "vaskmere.h"

namespace {

constexpr uint32_t kRemoteHeadResultSize = sizeof(sqlite3_vaskmere_remote_head_result);

// Reports a captured failure with its own code in place of rc, or, without one, rc under a general
// text. Fields not set on either path keep the zeros the entry point wrote.
void fillError(sqlite3_vaskmere_remote_head_result* result, const SyncErrorCapture* capture, int rc) {
  sqlite3_vaskmere_sync_error& error = result->error;
  error.version = 1;
  error.size = sizeof(sqlite3_vaskmere_sync_error);
  error.operation = kRemoteHeadOperation;
  error.sqlite_code = rc;
  if (capture == nullptr || capture->captured == 0) {
    error.category = kFailureRemote;
    error.phase = kRemotePhaseOpen;
    error.retry_after_seconds = -1;
    error.message = "could not read remote head";
    return;
  }
  error.category = capture->category;
  error.phase = capture->phaseAtCapture;
  error.publication = capture->publicationAtCapture;
  error.sqlite_code = capture->sqliteCode;
  error.http_status = capture->httpStatus;
  error.retry_after_seconds = capture->retryAfter;
  error.message = remoteMessageText(capture->messageKind);
  if (capture->requestId != nullptr) {
    // The last byte stays zero from the entry point's memset, so a cut text is still terminated.
    // The pointer set next refers into the caller's own result and so outlives the remote.
    std::strncpy(result->request_id, capture->requestId, sizeof(result->request_id) - 1);
    error.request_id = result->request_id;
  }
}

// The branch's head from the remote's refs. SQLITE_OK also when the branch is missing.
int readHead(VaskmereRemote* remote, const char* branch, sqlite3_vaskmere_remote_head_result* result) {
  uint8_t* blob = nullptr;
  int32_t length = 0;
  int rc = remote->getRefs(remote, &blob, &length);
  // A remote without refs ends here with SQLITE_NOTFOUND, whereas a missing branch gives SQLITE_OK
  // with found left at 0.
  if (rc != SQLITE_OK) return rc;
  RefsState refs{};
  rc = chunkStoreDeserializeRefsIntoTemp(&refs, blob, length);
  sqlite3_free(blob);
  if (rc != SQLITE_OK) {
    // The answer arrived, hence HTTP status 200; only its content failed to decode.
    vaskmereSyncErrorRemoteCapture(remote, kFailureProtocol, rc, 200, -1, kMessageProtocol, nullptr);
    return rc;
  }
  for (int32_t i = 0; i < refs.branchCount; ++i) {
    const ChunkStoreBranch& found = refs.branches[i];
    if (std::strcmp(found.name, branch) != 0 || prollyHashIsEmpty(&found.commitHash)) continue;
    char hex[kHashTextLength + 1];
    vaskmereHashToHex(found.commitHash, hex);
    std::memcpy(result->commit_hash, hex, sizeof(hex));
    result->found = 1;
    break;
  }
  chunkStoreFreeRefsState(&refs);
  return SQLITE_OK;
}

}  // namespace

extern "C" int sqlite3_vaskmere_remote_head(const char* url, const char* branch, int timeout_ms,
                                            sqlite3_vaskmere_remote_head_result* result) {
  // A result too small for this layout is refused before anything is written to it. The size is
  // put back after zeroing, and bytes a larger caller structure has beyond the known part stay as
  // they were.
  if (result == nullptr || result->size < kRemoteHeadResultSize) return SQLITE_MISUSE;
  const uint32_t size = result->size;
  std::memset(static_cast<void*>(result), 0, kRemoteHeadResultSize);
  result->size = size;
  if (url == nullptr || branch == nullptr || branch[0] == '\0' || timeout_ms <= 0) {
    fillError(result, nullptr, SQLITE_MISUSE);
    return SQLITE_MISUSE;
  }
  VaskmereRemote* remote = vaskmereHttpRemoteOpen(url);
  if (remote == nullptr) {
    fillError(result, nullptr, SQLITE_CANTOPEN);
    return SQLITE_CANTOPEN;
  }
  // The timeout has to be in place before readHead asks for the refs.
  reinterpret_cast<HttpRemote*>(remote)->timeoutMs = uint32_t(timeout_ms);
  int rc = vaskmereSyncErrorRemoteAttach(remote, nullptr, nullptr, kRemoteHeadOperation);
  if (rc == SQLITE_OK) {
    remoteCaptureSetPhase(remote, kRemotePhaseRefs);
    rc = readHead(remote, branch, result);
  }
  // The capture is read before close frees the remote; it is null when attaching ran out of
  // memory, which fillError accepts.
  if (rc != SQLITE_OK) fillError(result, remote->capture, rc);
  remote->close(remote);
  return rc;
}
