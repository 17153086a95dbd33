// Recording a remote's failures for the application. Only HTTP(S) remotes carry a capture; on a
// remote without one every routine here returns at once, so the transfer code calls them where a
// failure arises whatever the remote is.
#pragma once

#include "remote/remote.h"

// The phases a capture records a failure in.
enum RemotePhase : int { kRemotePhaseTransfer = 2, kRemotePhaseRefs = 3 };

// A failed operation of the remote (not out of memory): "remote rejected sync".
void remoteCaptureMethodFailure(VaskmereRemote* remote, int rc);
// Corrupt data from the remote (SQLITE_CORRUPT only): "remote protocol error".
void remoteCaptureProtocolFailure(VaskmereRemote* remote, int rc);
// A chunk a batch read left out: a protocol error with SQLITE_NOTFOUND.
void remoteCaptureMissingChunk(VaskmereRemote* remote);
// A fetched branch the remote does not have: "remote rejected sync" with SQLITE_NOTFOUND.
void remoteCaptureBranchMissing(VaskmereRemote* remote);
// Forgets a captured failure that turned out not to be one (a push to a remote without refs).
void remoteCaptureDiscard(VaskmereRemote* remote);
void remoteCaptureSetPhase(VaskmereRemote* remote, RemotePhase phase);
// The branch and commit a push sends. SQLITE_OK or SQLITE_NOMEM.
int remoteCaptureSetPushTarget(VaskmereRemote* remote, const char* branch, const ProllyHash& commit);
