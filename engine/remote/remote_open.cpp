#include <cstring>

#include "remote/remote.h"

namespace {

constexpr const char* kFileScheme = "file://";

}  // namespace

VaskmereRemote* openRemoteByUrl(sqlite3_vfs* vfs, const char* url, RemoteOperation operation, int* rc) {
  *rc = SQLITE_OK;
  if (url == nullptr || std::strncmp(url, kFileScheme, std::strlen(kFileScheme)) != 0) return nullptr;
  // Only a push makes the file it names; reading from a missing file must not leave one behind.
  return vaskmereFsRemoteOpen(vfs, url + std::strlen(kFileScheme), operation == kRemotePush);
}
