// Recording a remote's failures for the application. Only HTTP(S) remotes carry a capture; on a
// remote without one every routine here returns at once, so the transfer code calls them where a
// failure arises whatever the remote is. The first failure of an operation is the one kept.
#pragma once

#include <cstdint>

#include "remote/remote.h"

// The phases a capture records a failure in.
enum RemotePhase : uint32_t {
  kRemotePhaseOpen = 1,
  kRemotePhaseTransfer = 2,
  kRemotePhaseRefs = 3,
  kRemotePhaseCommit = 4
};

// What is known about a push's refs update reaching the remote.
enum RemotePublication : uint32_t {
  kRemoteNotApplicable = 0,
  kRemoteNotPublished = 1,
  kRemoteUnknownOutcome = 2,
  kRemoteConfirmed = 3
};

// Kinds of failure the record tells apart.
enum RemoteFailureCategory : uint32_t {
  kFailureTransport = 1,
  kFailureHttp = 2,
  kFailureProtocol = 3,
  kFailureRemote = 4,
  kFailureHeaderProvider = 5
};

// Message kinds, each one fixed text of the published record.
enum RemoteMessageKind : uint32_t {
  kMessageConnect = 1,
  kMessageTimeout = 2,
  kMessageHttpError = 3,
  kMessageProtocol = 4,
  kMessageRejected = 5,
  kMessageProviderFailed = 6,
  kMessageHeaderInvalid = 7,
  kMessageHeaderReserved = 8,
  kMessageHeaderLimit = 9
};

// The operation a remote-head query records (the sync procedures use RemoteOperation).
inline constexpr uint32_t kRemoteHeadOperation = 5;

struct SyncErrorCapture {
  sqlite3* connection;      // may be null (a remote-head query)
  sqlite3_stmt* statement;  // the statement whose procedure opened the remote; may be null
  uint32_t operation;
  uint32_t phase;
  uint32_t publication;
  uint32_t captured;  // 1 once a failure is recorded
  uint32_t category;
  int32_t sqliteCode;
  int32_t httpStatus;
  int32_t retryAfter;  // -1: none
  uint32_t messageKind;
  uint32_t phaseAtCapture;
  uint32_t publicationAtCapture;
  char* requestId;  // the hashed form, never the server's own text
  char* intendedCommit;
  char* remoteBranch;
};

// Gives the remote a fresh capture (any earlier one is freed). SQLITE_MISUSE for a null remote,
// SQLITE_NOMEM, else SQLITE_OK.
int vaskmereSyncErrorRemoteAttach(VaskmereRemote* remote, sqlite3* connection, sqlite3_stmt* statement,
                                  uint32_t operation);
void vaskmereSyncErrorRemoteClear(VaskmereRemote* remote);
// Copies of the two texts (empty or null stores null). SQLITE_NOMEM leaves the earlier ones.
int vaskmereSyncErrorRemoteSetPushTarget(VaskmereRemote* remote, const char* branch, const char* commit);
// Records a failure unless one is recorded. The request id is kept only in hashed form, and only
// when it has 1 to 256 characters. SQLITE_NOMEM records nothing.
int vaskmereSyncErrorRemoteCapture(VaskmereRemote* remote, uint32_t category, int32_t sqliteCode, int32_t httpStatus,
                                   int32_t retryAfter, uint32_t messageKind, const char* requestId);
void vaskmereSyncErrorRemoteDiscard(VaskmereRemote* remote);
// Publishes the recorded failure into the connection's state when `rc` is a failure, the state
// belongs to the capture's statement and holds no published failure yet.
void vaskmereSyncErrorRemoteFinish(VaskmereRemote* remote, int rc);

// The fixed text of a message kind ("sync failed" for any unknown kind).
const char* remoteMessageText(uint32_t kind);

// A failed operation of the remote (not out of memory): "remote rejected sync".
void remoteCaptureMethodFailure(VaskmereRemote* remote, int rc);
// Corrupt data from the remote (SQLITE_CORRUPT only): "remote protocol error".
void remoteCaptureProtocolFailure(VaskmereRemote* remote, int rc);
// A chunk a batch read left out: a protocol error with SQLITE_NOTFOUND.
void remoteCaptureMissingChunk(VaskmereRemote* remote);
// A fetched branch the remote does not have: "remote rejected sync" with SQLITE_NOTFOUND.
void remoteCaptureBranchMissing(VaskmereRemote* remote);
// Forgets a failure that turned out not to be one (a push to a remote without refs) or is not the
// operation's (a read that went ahead of a failed batch): its record and the remote's text.
void remoteCaptureDiscard(VaskmereRemote* remote);
void remoteCaptureSetPhase(VaskmereRemote* remote, RemotePhase phase);
void remoteCaptureSetPublication(VaskmereRemote* remote, RemotePublication publication);
// The branch and commit a push sends. SQLITE_OK or SQLITE_NOMEM.
int remoteCaptureSetPushTarget(VaskmereRemote* remote, const char* branch, const ProllyHash& commit);
