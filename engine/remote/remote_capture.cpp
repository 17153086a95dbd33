// The capture record itself arrives with the HTTP(S) remote, the only kind that carries one; until
// then no remote has a capture and there is nothing to record.
#include "remote/remote_capture.h"

void remoteCaptureMethodFailure(VaskmereRemote*, int) {}
void remoteCaptureProtocolFailure(VaskmereRemote*, int) {}
void remoteCaptureMissingChunk(VaskmereRemote*) {}
void remoteCaptureBranchMissing(VaskmereRemote*) {}
void remoteCaptureDiscard(VaskmereRemote*) {}
void remoteCaptureSetPhase(VaskmereRemote*, RemotePhase) {}
int remoteCaptureSetPushTarget(VaskmereRemote*, const char*, const ProllyHash&) { return SQLITE_OK; }
