#include <cstring>

#include "remote/http_remote.h"
#include "remote/remote.h"
#include "remote/remote_capture.h"
#include "sql/sync_error_state.h"

namespace {

constexpr const char* kFileScheme = "file://";

bool isHttpUrl(const char* url) {
  return std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0;
}

// An HTTP(S) remote records its failures for the statement whose procedure opened it.
VaskmereRemote* openHttp(sqlite3* db, const char* url, RemoteOperation operation, int* rc) {
  VaskmereRemote* remote = vaskmereHttpRemoteOpen(url);
  if (remote == nullptr) return nullptr;
  sqlite3_stmt* statement = nullptr;
  if (db != nullptr) {
    const auto* state = static_cast<const SyncErrorState*>(sqlite3_get_clientdata(db, kSyncErrorStateKey));
    if (state != nullptr) statement = state->owner;
  }
  if ((*rc = vaskmereSyncErrorRemoteAttach(remote, db, statement, operation)) != SQLITE_OK) {
    remote->close(remote);
    return nullptr;
  }
  remoteCaptureSetPhase(remote, kRemotePhaseRefs);
  remoteCaptureSetPublication(remote, operation == kRemotePush ? kRemoteNotPublished : kRemoteNotApplicable);
  return remote;
}

}  // namespace

VaskmereRemote* openRemoteByUrl(sqlite3_vfs* vfs, const char* url, RemoteOperation operation, int* rc, sqlite3* db) {
  *rc = SQLITE_OK;
  if (url == nullptr) return nullptr;
  if (isHttpUrl(url)) return openHttp(db, url, operation, rc);
  if (std::strncmp(url, kFileScheme, std::strlen(kFileScheme)) != 0) return nullptr;
  // Only a push makes the file it names; reading from a missing file must not leave one behind.
  int opened = SQLITE_OK;
  const char* path = url + std::strlen(kFileScheme);
  VaskmereRemote* remote = vaskmereFsRemoteOpen(vfs, path, operation == kRemotePush, &opened, db);
  // A file that is there but is no store (or cannot be read) is reported as what it is, not as a URL
  // the engine does not understand.
  if (remote == nullptr && (opened & 0xff) != SQLITE_CANTOPEN) *rc = opened;
  return remote;
}
