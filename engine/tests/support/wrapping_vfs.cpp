/*
 * Puts a shim in front of SQLite's default VFS. SQLite calls the static functions here, which find
 * their object through pAppData for VFS calls and through the file header's owner for file calls.
 * The calls listed in Call first ask before(), whose error code ends them early; those that change
 * something report to after() once the base call returned SQLITE_OK. Locks and size queries go
 * straight to the base file, while sector size, device characteristics and file controls pass
 * through virtual methods.
 */
#include "support/wrapping_vfs.h"

namespace wrapping_vfs {

// The wrapped file follows our header in the same allocation.
struct WrappingVfs::File {
  // Has to stay the first member: SQLite knows the handle only as a sqlite3_file, and wrapperOf
  // casts that pointer straight back to File.
  sqlite3_file header;
  WrappingVfs* owner;
  const char* name;  // as handed to xOpen
};

WrappingVfs::File* WrappingVfs::wrapperOf(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
// One File past the start lies the base VFS's own handle, in the room that the constructor adds to
// szOsFile.
sqlite3_file* WrappingVfs::baseOf(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(wrapperOf(f) + 1); }
WrappingVfs* WrappingVfs::ownerOf(sqlite3_vfs* vfs) { return static_cast<WrappingVfs*>(vfs->pAppData); }

int WrappingVfs::sectorSize(sqlite3_file* base) { return base->pMethods->xSectorSize(base); }
int WrappingVfs::deviceCharacteristics(sqlite3_file* base) { return base->pMethods->xDeviceCharacteristics(base); }
int WrappingVfs::fileControl(sqlite3_file* base, int op, void* arg) {
  return base->pMethods->xFileControl(base, op, arg);
}

int WrappingVfs::xClose(sqlite3_file* f) {
  File* file = wrapperOf(f);
  if (const int rc = file->owner->before(Call::kClose); rc != SQLITE_OK) return rc;
  sqlite3_file* base = baseOf(f);
  // Null methods mark a base handle that is not open, so there is nothing to close and the call
  // counts as a success.
  const int rc = base->pMethods ? base->pMethods->xClose(base) : SQLITE_OK;
  if (rc == SQLITE_OK) file->owner->after({.call = Call::kClose, .file = f, .name = file->name});
  return rc;
}
int WrappingVfs::xRead(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  if (const int rc = wrapperOf(f)->owner->before(Call::kRead); rc != SQLITE_OK) return rc;
  return baseOf(f)->pMethods->xRead(baseOf(f), out, n, at);
}
int WrappingVfs::xWrite(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  File* file = wrapperOf(f);
  if (const int rc = file->owner->before(Call::kWrite); rc != SQLITE_OK) return rc;
  const int rc = baseOf(f)->pMethods->xWrite(baseOf(f), in, n, at);
  if (rc == SQLITE_OK) {
    // Subclasses get the wrapper's handle f, not the base one, so the same pointer identifies a
    // file from its kOpen to its kClose.
    file->owner->after({.call = Call::kWrite, .file = f, .name = file->name, .data = in, .amount = n, .offset = at});
  }
  return rc;
}
int WrappingVfs::xTruncate(sqlite3_file* f, sqlite3_int64 size) {
  File* file = wrapperOf(f);
  if (const int rc = file->owner->before(Call::kTruncate); rc != SQLITE_OK) return rc;
  const int rc = baseOf(f)->pMethods->xTruncate(baseOf(f), size);
  if (rc == SQLITE_OK) file->owner->after({.call = Call::kTruncate, .file = f, .name = file->name, .offset = size});
  return rc;
}
int WrappingVfs::xSync(sqlite3_file* f, int flags) {
  File* file = wrapperOf(f);
  if (const int rc = file->owner->before(Call::kSync); rc != SQLITE_OK) return rc;
  const int rc = baseOf(f)->pMethods->xSync(baseOf(f), flags);
  if (rc == SQLITE_OK) file->owner->after({.call = Call::kSync, .file = f, .name = file->name});
  return rc;
}
int WrappingVfs::xFileSize(sqlite3_file* f, sqlite3_int64* size) { return baseOf(f)->pMethods->xFileSize(baseOf(f), size); }
int WrappingVfs::xLock(sqlite3_file* f, int level) { return baseOf(f)->pMethods->xLock(baseOf(f), level); }
int WrappingVfs::xUnlock(sqlite3_file* f, int level) { return baseOf(f)->pMethods->xUnlock(baseOf(f), level); }
int WrappingVfs::xCheckReservedLock(sqlite3_file* f, int* out) {
  return baseOf(f)->pMethods->xCheckReservedLock(baseOf(f), out);
}
int WrappingVfs::xFileControl(sqlite3_file* f, int op, void* arg) {
  return wrapperOf(f)->owner->fileControl(baseOf(f), op, arg);
}
int WrappingVfs::xSectorSize(sqlite3_file* f) { return wrapperOf(f)->owner->sectorSize(baseOf(f)); }
int WrappingVfs::xDeviceCharacteristics(sqlite3_file* f) {
  return wrapperOf(f)->owner->deviceCharacteristics(baseOf(f));
}

int WrappingVfs::xOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  WrappingVfs* owner = ownerOf(vfs);
  File* file = wrapperOf(f);
  // SQLite closes a handle after a failed open only if pMethods is set, so it is nulled before
  // before() or the base open can fail.
  file->header.pMethods = nullptr;
  file->owner = owner;
  file->name = name;
  if (const int rc = owner->before(Call::kOpen); rc != SQLITE_OK) return rc;
  const int rc = owner->base_->xOpen(owner->base_, name, baseOf(f), flags, outFlags);
  if (rc == SQLITE_OK) {
    // Set once the base file is open; from here on SQLite's calls on the handle come through the
    // wrapper.
    file->header.pMethods = &kMethods;
    owner->after({.call = Call::kOpen, .file = f, .name = name, .flags = flags});
  }
  return rc;
}
int WrappingVfs::xDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  WrappingVfs* owner = ownerOf(vfs);
  if (const int rc = owner->before(Call::kDelete); rc != SQLITE_OK) return rc;
  const int rc = owner->base_->xDelete(owner->base_, name, syncDir);
  if (rc == SQLITE_OK) owner->after({.call = Call::kDelete, .name = name});
  return rc;
}
int WrappingVfs::xFullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
  WrappingVfs* owner = ownerOf(vfs);
  if (const int rc = owner->before(Call::kFullPathname); rc != SQLITE_OK) return rc;
  return owner->base_->xFullPathname(owner->base_, name, n, out);
}

// Version 1: no shared memory and no memory-mapped reads, so every read and write passes the wrapper.
const sqlite3_io_methods WrappingVfs::kMethods = {
    .iVersion = 1, .xClose = xClose, .xRead = xRead, .xWrite = xWrite, .xTruncate = xTruncate,
    .xSync = xSync, .xFileSize = xFileSize, .xLock = xLock, .xUnlock = xUnlock,
    .xCheckReservedLock = xCheckReservedLock, .xFileControl = xFileControl, .xSectorSize = xSectorSize,
    .xDeviceCharacteristics = xDeviceCharacteristics, .xShmMap = nullptr, .xShmLock = nullptr,
    .xShmBarrier = nullptr, .xShmUnmap = nullptr, .xFetch = nullptr, .xUnfetch = nullptr};

WrappingVfs::WrappingVfs(const char* name) {
  // The built-in VFSes have to be registered before the default one can be looked up.
  sqlite3_initialize();
  base_ = sqlite3_vfs_find(nullptr);
  // The calls we do not wrap go straight to the default VFS's own functions; none of them reads
  // pAppData, which here finds this object.
  vfs_ = *base_;
  // The copied link belongs to the base's place in SQLite's list; registering gives this VFS its
  // own.
  vfs_.pNext = nullptr;
  vfs_.zName = name;
  vfs_.pAppData = this;
  // SQLite allocates szOsFile bytes for a handle, so the size covers File and the base handle
  // behind it.
  vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
  vfs_.xOpen = xOpen;
  vfs_.xDelete = xDelete;
  vfs_.xFullPathname = xFullPathname;
  sqlite3_vfs_register(&vfs_, 0);
}

WrappingVfs::~WrappingVfs() { sqlite3_vfs_unregister(&vfs_); }

}  // namespace wrapping_vfs
