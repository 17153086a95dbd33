// The engine replaces a file by a rename and syncs its folder with calls of its own beside the VFS.
// These definitions take the C library's place in the test program: they call the library's own and
// tell the recorder what changed. Only the test programs of this folder are built with them.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <string>

#include "recording_vfs.h"

namespace {

template <typename Function>
Function libraryOwn(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void noteIfDirectory(int descriptor) {
  crash::RecordingVfs* recorder = crash::RecordingVfs::active();
  struct stat status {};
  if (recorder == nullptr || fstat(descriptor, &status) != 0 || !S_ISDIR(status.st_mode)) return;
  std::array<char, PATH_MAX> path{};
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  const ssize_t length = readlink(link.c_str(), path.data(), path.size() - 1);
  if (length > 0) recorder->noteDirectorySync(std::string(path.data(), static_cast<size_t>(length)));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto own = libraryOwn<int (*)(const char*, const char*)>("rename");
  const int rc = own(from, to);
  if (rc == 0 && crash::RecordingVfs::active() != nullptr) crash::RecordingVfs::active()->noteRename(from, to);
  return rc;
}

extern "C" int fsync(int descriptor) {
  static const auto own = libraryOwn<int (*)(int)>("fsync");
  const int rc = own(descriptor);
  if (rc == 0) noteIfDirectory(descriptor);
  return rc;
}

extern "C" int fdatasync(int descriptor) {
  static const auto own = libraryOwn<int (*)(int)>("fdatasync");
  const int rc = own(descriptor);
  if (rc == 0) noteIfDirectory(descriptor);
  return rc;
}
