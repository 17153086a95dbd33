// A VFS that wraps the default one and forwards every call to it, for test VFSes that add one kind of
// behaviour: a subclass runs its own step before the calls that open, change or read a file, is told
// of every change once it succeeded, and may report its own sector size and device characteristics
// and answer file controls. The VFS is registered (not as the default) when the object is built and
// unregistered when it goes; it must outlive every connection that uses it.
#pragma once

#include "sqlite3.h"

namespace wrapping_vfs {

// The calls a subclass sees before they reach the default VFS.
enum class Call { kOpen, kDelete, kFullPathname, kClose, kRead, kWrite, kTruncate, kSync };

// A call that succeeded and changed a file or the set of files.
struct Change {
  Call call;                     // kOpen, kDelete, kClose, kWrite, kTruncate or kSync
  sqlite3_file* file = nullptr;  // this VFS's handle of the file; null for kDelete
  // The name the file was opened under, as handed to xOpen (null for a temporary file), which the
  // caller keeps valid until xClose; for kDelete the deleted name.
  const char* name = nullptr;
  int flags = 0;                 // kOpen: the open flags
  const void* data = nullptr;    // kWrite: the bytes written
  int amount = 0;                // kWrite: their number
  sqlite3_int64 offset = 0;      // kWrite: where they went; kTruncate: the new size
};

class WrappingVfs {
 public:
  sqlite3_vfs* vfs() { return &vfs_; }

  WrappingVfs(const WrappingVfs&) = delete;
  WrappingVfs& operator=(const WrappingVfs&) = delete;

 protected:
  explicit WrappingVfs(const char* name);
  ~WrappingVfs();

  // Runs before the call; a code other than SQLITE_OK is returned in place of the call's own.
  virtual int before(Call) { return SQLITE_OK; }
  // Runs after a call that changed something succeeded.
  virtual void after(const Change&) {}
  // Default to what the wrapped file reports.
  virtual int sectorSize(sqlite3_file* base);
  virtual int deviceCharacteristics(sqlite3_file* base);
  // Defaults to the wrapped file's own control.
  virtual int fileControl(sqlite3_file* base, int op, void* arg);

 private:
  struct File;
  static File* wrapperOf(sqlite3_file* f);
  static sqlite3_file* baseOf(sqlite3_file* f);
  static WrappingVfs* ownerOf(sqlite3_vfs* vfs);

  static int xClose(sqlite3_file* f);
  static int xRead(sqlite3_file* f, void* out, int n, sqlite3_int64 at);
  static int xWrite(sqlite3_file* f, const void* in, int n, sqlite3_int64 at);
  static int xTruncate(sqlite3_file* f, sqlite3_int64 size);
  static int xSync(sqlite3_file* f, int flags);
  static int xFileSize(sqlite3_file* f, sqlite3_int64* size);
  static int xLock(sqlite3_file* f, int level);
  static int xUnlock(sqlite3_file* f, int level);
  static int xCheckReservedLock(sqlite3_file* f, int* out);
  static int xFileControl(sqlite3_file* f, int op, void* arg);
  static int xSectorSize(sqlite3_file* f);
  static int xDeviceCharacteristics(sqlite3_file* f);
  static int xOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags);
  static int xDelete(sqlite3_vfs* vfs, const char* name, int syncDir);
  static int xFullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out);

  static const sqlite3_io_methods kMethods;

  sqlite3_vfs vfs_{};
  sqlite3_vfs* base_ = nullptr;
};

}  // namespace wrapping_vfs
