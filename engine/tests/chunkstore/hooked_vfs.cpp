#include "hooked_vfs.h"

#include <utility>

namespace hooked_vfs {
namespace {

struct State {
  sqlite3_vfs vfs;
  sqlite3_vfs* base = nullptr;
  sqlite3_io_methods methods;
  Hooks hooks;
};

State& state() {
  static State s;
  return s;
}

void change() {
  if (state().hooks.beforeChange) state().hooks.beforeChange();
}

// The wrapped file follows our header in the same allocation.
struct File {
  sqlite3_file header;
  sqlite3_file* base() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
sqlite3_file* baseOf(sqlite3_file* f) { return reinterpret_cast<File*>(f)->base(); }

int xClose(sqlite3_file* f) {
  change();
  return baseOf(f)->pMethods->xClose(baseOf(f));
}
int xRead(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  if (state().hooks.beforeRead) state().hooks.beforeRead();
  return baseOf(f)->pMethods->xRead(baseOf(f), out, n, at);
}
int xWrite(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  change();
  return baseOf(f)->pMethods->xWrite(baseOf(f), in, n, at);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
  change();
  return baseOf(f)->pMethods->xTruncate(baseOf(f), size);
}
int xSync(sqlite3_file* f, int flags) {
  change();
  return baseOf(f)->pMethods->xSync(baseOf(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return baseOf(f)->pMethods->xFileSize(baseOf(f), size); }
int xLock(sqlite3_file* f, int level) { return baseOf(f)->pMethods->xLock(baseOf(f), level); }
int xUnlock(sqlite3_file* f, int level) { return baseOf(f)->pMethods->xUnlock(baseOf(f), level); }
int xCheckReservedLock(sqlite3_file* f, int* out) { return baseOf(f)->pMethods->xCheckReservedLock(baseOf(f), out); }
int xFileControl(sqlite3_file* f, int op, void* arg) { return baseOf(f)->pMethods->xFileControl(baseOf(f), op, arg); }
int xSectorSize(sqlite3_file* f) { return baseOf(f)->pMethods->xSectorSize(baseOf(f)); }
int xDeviceCharacteristics(sqlite3_file* f) { return baseOf(f)->pMethods->xDeviceCharacteristics(baseOf(f)); }

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  change();
  f->pMethods = nullptr;
  const int rc = state().base->xOpen(state().base, name, baseOf(f), flags, outFlags);
  if (rc == SQLITE_OK) f->pMethods = &state().methods;
  return rc;
}
int xDelete(sqlite3_vfs*, const char* name, int syncDir) {
  change();
  return state().base->xDelete(state().base, name, syncDir);
}
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  change();
  return state().base->xFullPathname(state().base, name, n, out);
}

sqlite3_vfs* registerOnce() {
  State& s = state();
  sqlite3_initialize();
  s.base = sqlite3_vfs_find(nullptr);
  s.methods = sqlite3_io_methods{};
  s.methods.iVersion = 1;
  s.methods.xClose = xClose;
  s.methods.xRead = xRead;
  s.methods.xWrite = xWrite;
  s.methods.xTruncate = xTruncate;
  s.methods.xSync = xSync;
  s.methods.xFileSize = xFileSize;
  s.methods.xLock = xLock;
  s.methods.xUnlock = xUnlock;
  s.methods.xCheckReservedLock = xCheckReservedLock;
  s.methods.xFileControl = xFileControl;
  s.methods.xSectorSize = xSectorSize;
  s.methods.xDeviceCharacteristics = xDeviceCharacteristics;
  s.vfs = *s.base;
  s.vfs.pNext = nullptr;
  s.vfs.zName = "vaskmere-hooked";
  s.vfs.szOsFile = static_cast<int>(sizeof(File)) + s.base->szOsFile;
  s.vfs.xOpen = xOpen;
  s.vfs.xDelete = xDelete;
  s.vfs.xFullPathname = xFullPathname;
  sqlite3_vfs_register(&s.vfs, 0);
  return &s.vfs;
}

}  // namespace

sqlite3_vfs* get() {
  static sqlite3_vfs* vfs = registerOnce();
  return vfs;
}

void setHooks(Hooks hooks) { state().hooks = std::move(hooks); }

}  // namespace hooked_vfs
