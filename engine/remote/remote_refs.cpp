/*
 * Fetches the remote's serialized refs, decodes them into the caller's state and checks them,
 * recording a failed call and a corrupt answer as different kinds of failure.
 */
#include "remote/remote_refs.h"

#include "chunkstore/refs/refs_blob.h"
#include "remote/refs_update_checks.h"
#include "remote/remote_capture.h"

int remoteReadRefs(VaskmereRemote* remote, RefsState* refs) {
  remoteCaptureSetPhase(remote, kRemotePhaseRefs);
  uint8_t* blob = nullptr;
  int32_t length = 0;
  int rc = remote->getRefs(remote, &blob, &length);
  if (rc != SQLITE_OK) {
    remoteCaptureMethodFailure(remote, rc);
    return rc;
  }
  // The decoder refuses a missing or empty blob as it refuses a short one.
  rc = chunkStoreDeserializeRefsIntoTemp(refs, blob, length);
  if (rc == SQLITE_OK) {
    rc = remoteCheckFetchedRefs(*refs, blob, length);
    if (rc != SQLITE_OK) chunkStoreFreeRefsState(refs);
  }
  // Freed only now because the check above still reads the blob.
  sqlite3_free(blob);
  if (rc == SQLITE_CORRUPT) remoteCaptureProtocolFailure(remote, rc);
  return rc;
}
