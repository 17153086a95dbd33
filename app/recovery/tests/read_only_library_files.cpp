/*
 * Registers a copy of SQLite's default VFS in which only opening and access checks are replaced.
 * Both callbacks find their object through pAppData, compare canonical paths and hand the base VFS
 * its own pointer, not the copy's.
 */
#include "app/recovery/tests/read_only_library_files.h"

#include <algorithm>
#include <filesystem>

namespace pallimer::testing {
namespace {

constexpr const char* kVfsName = "pallimer-read-only-library-files";

// Works for paths that do not exist yet, and an error gives an empty string instead of an
// exception.
std::string canonical(const std::string& path) {
  std::error_code error;
  return std::filesystem::weakly_canonical(path, error).string();
}

}  // namespace

ReadOnlyLibraryFiles::ReadOnlyLibraryFiles(std::vector<std::string> paths) : base_(sqlite3_vfs_find(nullptr)) {
  for (const std::string& path : paths) paths_.push_back(canonical(path));
  // The copy keeps the base's file object size and its remaining callbacks.
  vfs_ = *base_;
  // The link belongs to SQLite's list of VFSs, which sets it at registration.
  vfs_.pNext = nullptr;
  vfs_.zName = kVfsName;
  vfs_.pAppData = this;
  vfs_.xOpen = xOpen;
  vfs_.xAccess = xAccess;
  sqlite3_vfs_register(&vfs_, 1);
}

ReadOnlyLibraryFiles::~ReadOnlyLibraryFiles() {
  sqlite3_vfs_unregister(&vfs_);
  sqlite3_vfs_register(base_, 1);
}

ReadOnlyLibraryFiles& ReadOnlyLibraryFiles::ownerOf(sqlite3_vfs* vfs) {
  return *static_cast<ReadOnlyLibraryFiles*>(vfs->pAppData);
}

bool ReadOnlyLibraryFiles::isReadOnly(const char* path) const {
  return path != nullptr && std::ranges::find(paths_, canonical(path)) != paths_.end();
}

// The base VFS's file object is used as it is: only the flags it is opened with change.
int ReadOnlyLibraryFiles::xOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  const ReadOnlyLibraryFiles& owner = ownerOf(vfs);
  if (!(flags & SQLITE_OPEN_READWRITE) || !owner.isReadOnly(name)) {
    return owner.base_->xOpen(owner.base_, name, file, flags, outFlags);
  }
  // The create flag goes too, since SQLite allows it only together with read-write.
  const int readOnly = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
  const int result = owner.base_->xOpen(owner.base_, name, file, readOnly, outFlags);
  if (result == SQLITE_OK && outFlags != nullptr) *outFlags = readOnly;
  return result;
}

int ReadOnlyLibraryFiles::xAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  const ReadOnlyLibraryFiles& owner = ownerOf(vfs);
  if (flags == SQLITE_ACCESS_READWRITE && owner.isReadOnly(name)) {
    *result = 0;
    return SQLITE_OK;
  }
  return owner.base_->xAccess(owner.base_, name, flags, result);
}

}  // namespace pallimer::testing
