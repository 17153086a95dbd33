/*
 * Keeps the first failure of a remote in a capture hung on the VaskmereRemote and later publishes
 * it into the connection's sync error state. Attach creates the capture, the setters for phase,
 * publication and push target update its context while the operation runs, and the short failure
 * recorders go through vaskmereSyncErrorRemoteCapture, which copies phase and publication at the
 * moment of failure. Discard makes room for another failure. Finish has to come before the capture
 * is cleared: it moves the strings into the state of the statement that owns it, after which the
 * capture still exists but holds no text.
 */
#include "remote/remote_capture.h"

#include <cstring>

#include "objects/hash_text.h"
#include "remote/sync_error_reset.h"
#include "vaskmere.h"

namespace {

// Longest request id a server may send that is still recorded.
constexpr size_t kRequestIdMaxLength = 256;
constexpr const char* kRequestIdPrefix = "id-";
// "id-", 40 hexadecimal digits and the terminator.
constexpr size_t kRequestIdSize = 3 + kHashTextLength + 1;

// Which string of the state each published text goes to.
enum StateString { kStateMessage = 0, kStateRequestId = 1, kStateIntendedCommit = 2, kStateRemoteBranch = 3 };

char* copyText(const char* text) {
  const size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(sqlite3_malloc64(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

// The server's identifier is hashed so that nothing it chose reaches the application verbatim.
char* hashedRequestId(const char* requestId) {
  ProllyHash hash{};
  prollyHashCompute(requestId, std::strlen(requestId), &hash);
  char hex[kHashTextLength + 1];
  vaskmereHashToHex(hash, hex);
  auto* text = static_cast<char*>(sqlite3_malloc64(kRequestIdSize));
  if (text == nullptr) return nullptr;
  std::memcpy(text, kRequestIdPrefix, 3);
  std::memcpy(text + 3, hex, kHashTextLength + 1);
  return text;
}

void freeCaptureStrings(SyncErrorCapture* capture) {
  sqlite3_free(capture->requestId);
  sqlite3_free(capture->intendedCommit);
  sqlite3_free(capture->remoteBranch);
  capture->requestId = capture->intendedCommit = capture->remoteBranch = nullptr;
}

// Records a failure that carries no request id; a no-op when the remote has no capture.
void captureFailure(VaskmereRemote* remote, uint32_t category, int rc, uint32_t kind) {
  vaskmereSyncErrorRemoteCapture(remote, category, rc, 0, -1, kind, nullptr);
}

// An extended code keeps its primary code in the low byte, so 263 (7 + 256) still counts as
// SQLITE_NOMEM (7).
bool isMemoryFailure(int rc) { return (rc & 0xff) == SQLITE_NOMEM; }

}  // namespace

int vaskmereSyncErrorRemoteAttach(VaskmereRemote* remote, sqlite3* connection, sqlite3_stmt* statement,
                                  uint32_t operation) {
  if (remote == nullptr) return SQLITE_MISUSE;
  // The old capture goes first, so after SQLITE_NOMEM the remote has none and the recording
  // routines do nothing.
  vaskmereSyncErrorRemoteClear(remote);
  auto* capture = static_cast<SyncErrorCapture*>(sqlite3_malloc(sizeof(SyncErrorCapture)));
  if (capture == nullptr) return SQLITE_NOMEM;
  std::memset(static_cast<void*>(capture), 0, sizeof(SyncErrorCapture));
  capture->connection = connection;
  capture->statement = statement;
  capture->operation = operation;
  // Zero would read as a wait of no seconds, so the absence of a wait needs its own value.
  capture->retryAfter = -1;
  remote->capture = capture;
  return SQLITE_OK;
}

void vaskmereSyncErrorRemoteClear(VaskmereRemote* remote) {
  if (remote == nullptr || remote->capture == nullptr) return;
  freeCaptureStrings(remote->capture);
  sqlite3_free(remote->capture);
  remote->capture = nullptr;
}

int vaskmereSyncErrorRemoteSetPushTarget(VaskmereRemote* remote, const char* branch, const char* commit) {
  if (remote == nullptr || remote->capture == nullptr) return SQLITE_MISUSE;
  char* branchCopy = nullptr;
  char* commitCopy = nullptr;
  // Both copies are made before the capture is touched, so running out of memory on the second one
  // only has to drop the first, and the earlier pair stays whole.
  if (branch != nullptr && branch[0] != '\0' && (branchCopy = copyText(branch)) == nullptr) return SQLITE_NOMEM;
  if (commit != nullptr && commit[0] != '\0' && (commitCopy = copyText(commit)) == nullptr) {
    sqlite3_free(branchCopy);
    return SQLITE_NOMEM;
  }
  SyncErrorCapture* capture = remote->capture;
  sqlite3_free(capture->remoteBranch);
  sqlite3_free(capture->intendedCommit);
  capture->remoteBranch = branchCopy;
  capture->intendedCommit = commitCopy;
  return SQLITE_OK;
}

int vaskmereSyncErrorRemoteCapture(VaskmereRemote* remote, uint32_t category, int32_t sqliteCode, int32_t httpStatus,
                                   int32_t retryAfter, uint32_t messageKind, const char* requestId) {
  if (remote == nullptr || remote->capture == nullptr) return SQLITE_MISUSE;
  SyncErrorCapture* capture = remote->capture;
  if (capture->captured != 0) return SQLITE_OK;
  char* hashed = nullptr;
  if (requestId != nullptr) {
    const size_t length = std::strlen(requestId);
    // An empty or overlong id leaves hashed null and the failure is still recorded, without an id.
    // Hashing comes before any field changes, so SQLITE_NOMEM leaves the capture open for another
    // attempt.
    if (length > 0 && length <= kRequestIdMaxLength && (hashed = hashedRequestId(requestId)) == nullptr) {
      return SQLITE_NOMEM;
    }
  }
  capture->captured = 1;
  capture->category = category;
  capture->sqliteCode = sqliteCode;
  capture->httpStatus = httpStatus;
  capture->retryAfter = retryAfter < 0 ? -1 : retryAfter;
  capture->messageKind = messageKind;
  // Snapshots, because the operation may move to another phase before
  // vaskmereSyncErrorRemoteFinish publishes the failure.
  capture->phaseAtCapture = capture->phase;
  capture->publicationAtCapture = capture->publication;
  sqlite3_free(capture->requestId);
  capture->requestId = hashed;
  return SQLITE_OK;
}

// Phase, publication and push target survive, so a failure recorded afterwards still carries them;
// the remaining failure fields are stale until then and count for nothing while captured is 0.
void vaskmereSyncErrorRemoteDiscard(VaskmereRemote* remote) {
  if (remote == nullptr || remote->capture == nullptr) return;
  sqlite3_free(remote->capture->requestId);
  remote->capture->requestId = nullptr;
  remote->capture->captured = 0;
}

void vaskmereSyncErrorRemoteFinish(VaskmereRemote* remote, int rc) {
  if (rc == SQLITE_OK || remote == nullptr || remote->capture == nullptr) return;
  SyncErrorCapture* capture = remote->capture;
  if (capture->captured == 0 || capture->connection == nullptr) return;
  sqlite3_mutex* mutex = sqlite3_db_mutex(capture->connection);
  sqlite3_mutex_enter(mutex);
  SyncErrorState* state = nullptr;
  if (syncErrorStateGet(capture->connection, &state) != SQLITE_OK || state->valid != 0 ||
      state->owner != capture->statement) {
    return sqlite3_mutex_leave(mutex);
  }
  // A heap copy, since the state's strings are released through syncErrorFreeStrings and a literal
  // could not be. A failed copy is acted on only after the capture's strings have moved, so that
  // one call releases them as well.
  char* message = copyText(remoteMessageText(capture->messageKind));
  syncErrorFreeStrings(state);
  state->strings[kStateRequestId] = capture->requestId;
  state->strings[kStateIntendedCommit] = capture->intendedCommit;
  state->strings[kStateRemoteBranch] = capture->remoteBranch;
  // The state owns these strings now; leaving them here would make vaskmereSyncErrorRemoteClear
  // free them a second time.
  capture->requestId = capture->intendedCommit = capture->remoteBranch = nullptr;
  if (message == nullptr) {
    syncErrorFreeStrings(state);
    state->owner = nullptr;
    state->valid = 0;
    std::memset(state->record, 0, sizeof(state->record));
    return sqlite3_mutex_leave(mutex);
  }
  state->strings[kStateMessage] = message;
  sqlite3_vaskmere_sync_error record{};
  // Starting from the stored record keeps the fields not assigned below. The text pointers set
  // here refer to the state's own strings and hold only as long as those do.
  std::memcpy(&record, state->record, sizeof(record));
  record.category = capture->category;
  record.operation = capture->operation;
  record.phase = capture->phaseAtCapture;
  record.publication = capture->publicationAtCapture;
  record.sqlite_code = capture->sqliteCode;
  record.http_status = capture->httpStatus;
  record.retry_after_seconds = capture->retryAfter;
  record.message = message;
  record.request_id = state->strings[kStateRequestId];
  record.intended_commit = state->strings[kStateIntendedCommit];
  record.remote_branch = state->strings[kStateRemoteBranch];
  std::memcpy(state->record, &record, sizeof(record));
  state->valid = 1;
  sqlite3_mutex_leave(mutex);
}

const char* remoteMessageText(uint32_t kind) {
  // Indexed by RemoteMessageKind, so the order must follow its values: kMessageTimeout is 2 and
  // picks the third text, while 10 is past the ten entries and falls back to the first.
  static constexpr const char* kTexts[] = {
      "sync failed",
      "could not connect to remote",
      "remote request timed out",
      "remote returned an HTTP error",
      "remote protocol error",
      "remote rejected sync",
      "HTTP header provider failed",
      "invalid HTTP header",
      "reserved HTTP header",
      "HTTP header limit exceeded",
  };
  return kind < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[kind] : kTexts[0];
}

void remoteCaptureMethodFailure(VaskmereRemote* remote, int rc) {
  if (rc == SQLITE_OK || isMemoryFailure(rc)) return;
  captureFailure(remote, kFailureRemote, rc, kMessageRejected);
}

void remoteCaptureProtocolFailure(VaskmereRemote* remote, int rc) {
  // The whole code is compared, so an extended one such as SQLITE_CORRUPT_VTAB (267) is not
  // recorded.
  if (rc != SQLITE_CORRUPT) return;
  captureFailure(remote, kFailureProtocol, rc, kMessageProtocol);
}

void remoteCaptureMissingChunk(VaskmereRemote* remote) {
  captureFailure(remote, kFailureProtocol, SQLITE_NOTFOUND, kMessageProtocol);
}

void remoteCaptureBranchMissing(VaskmereRemote* remote) {
  captureFailure(remote, kFailureRemote, SQLITE_NOTFOUND, kMessageRejected);
}

void remoteCaptureDiscard(VaskmereRemote* remote) {
  if (remote != nullptr && remote->forgetErrMsg != nullptr) remote->forgetErrMsg(remote);
  vaskmereSyncErrorRemoteDiscard(remote);
}

void remoteCaptureSetPhase(VaskmereRemote* remote, RemotePhase phase) {
  if (remote != nullptr && remote->capture != nullptr) remote->capture->phase = phase;
}

void remoteCaptureSetPublication(VaskmereRemote* remote, RemotePublication publication) {
  if (remote != nullptr && remote->capture != nullptr) remote->capture->publication = publication;
}

int remoteCaptureSetPushTarget(VaskmereRemote* remote, const char* branch, const ProllyHash& commit) {
  // Without a capture this succeeds, where vaskmereSyncErrorRemoteSetPushTarget would answer
  // SQLITE_MISUSE, so a push to a file remote can make the same call.
  if (remote == nullptr || remote->capture == nullptr) return SQLITE_OK;
  char hex[kHashTextLength + 1];
  vaskmereHashToHex(commit, hex);
  return vaskmereSyncErrorRemoteSetPushTarget(remote, branch, hex);
}
