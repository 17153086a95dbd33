#include "support/fault_vfs.h"

#include <array>
#include <cstring>

namespace fault_vfs {
namespace {

constexpr int kDefaultSectorSize = 4096;

struct State {
  sqlite3_vfs vfs;
  sqlite3_vfs* base = nullptr;
  sqlite3_io_methods methods;
  std::array<int, 3> failAt{};
  std::array<int, 3> callCount{};
  int sectorSize = kDefaultSectorSize;
};

State& state() {
  static State s;
  return s;
}

// The wrapped file follows our header in the same allocation.
struct FaultFile {
  sqlite3_file header;
  sqlite3_file* base() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

FaultFile* fault(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file); }

// Counts the call and tells whether it is the one to fail.
bool failsNow(Operation operation) {
  const auto i = static_cast<size_t>(operation);
  const int call = ++state().callCount[i];
  return state().failAt[i] != 0 && call == state().failAt[i];
}

int xClose(sqlite3_file* f) {
  sqlite3_file* base = fault(f)->base();
  return base->pMethods ? base->pMethods->xClose(base) : SQLITE_OK;
}
int xRead(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  sqlite3_file* base = fault(f)->base();
  return base->pMethods->xRead(base, out, n, at);
}
int xWrite(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  if (failsNow(Operation::kWrite)) return SQLITE_IOERR_WRITE;
  sqlite3_file* base = fault(f)->base();
  return base->pMethods->xWrite(base, in, n, at);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
  if (failsNow(Operation::kTruncate)) return SQLITE_IOERR_TRUNCATE;
  sqlite3_file* base = fault(f)->base();
  return base->pMethods->xTruncate(base, size);
}
int xSync(sqlite3_file* f, int flags) {
  if (failsNow(Operation::kSync)) return SQLITE_IOERR_FSYNC;
  sqlite3_file* base = fault(f)->base();
  return base->pMethods->xSync(base, flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
  sqlite3_file* base = fault(f)->base();
  return base->pMethods->xFileSize(base, size);
}
int xLock(sqlite3_file* f, int level) {
  sqlite3_file* base = fault(f)->base();
  return base->pMethods->xLock(base, level);
}
int xUnlock(sqlite3_file* f, int level) {
  sqlite3_file* base = fault(f)->base();
  return base->pMethods->xUnlock(base, level);
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
  sqlite3_file* base = fault(f)->base();
  return base->pMethods->xCheckReservedLock(base, out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
  sqlite3_file* base = fault(f)->base();
  return base->pMethods->xFileControl(base, op, arg);
}
int xSectorSize(sqlite3_file*) { return state().sectorSize; }
int xDeviceCharacteristics(sqlite3_file*) { return 0; }

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  FaultFile* file = fault(f);
  std::memset(file, 0, sizeof(FaultFile));
  const int rc = state().base->xOpen(state().base, name, file->base(), flags, outFlags);
  if (rc == SQLITE_OK) file->header.pMethods = &state().methods;
  return rc;
}
int xDelete(sqlite3_vfs*, const char* name, int syncDir) { return state().base->xDelete(state().base, name, syncDir); }
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return state().base->xAccess(state().base, name, flags, out); }
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return state().base->xFullPathname(state().base, name, n, out);
}
int xRandomness(sqlite3_vfs*, int n, char* out) { return state().base->xRandomness(state().base, n, out); }
int xSleep(sqlite3_vfs*, int us) { return state().base->xSleep(state().base, us); }
int xCurrentTime(sqlite3_vfs*, double* out) { return state().base->xCurrentTime(state().base, out); }
int xGetLastError(sqlite3_vfs*, int n, char* out) { return state().base->xGetLastError(state().base, n, out); }
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return state().base->xCurrentTimeInt64(state().base, out); }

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
  s.vfs = sqlite3_vfs{};
  s.vfs.iVersion = 2;
  s.vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + s.base->szOsFile;
  s.vfs.mxPathname = s.base->mxPathname;
  s.vfs.zName = "vaskmere-fault";
  s.vfs.xOpen = xOpen;
  s.vfs.xDelete = xDelete;
  s.vfs.xAccess = xAccess;
  s.vfs.xFullPathname = xFullPathname;
  s.vfs.xRandomness = xRandomness;
  s.vfs.xSleep = xSleep;
  s.vfs.xCurrentTime = xCurrentTime;
  s.vfs.xGetLastError = xGetLastError;
  s.vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
  sqlite3_vfs_register(&s.vfs, 0);
  return &s.vfs;
}

}  // namespace

sqlite3_vfs* get() {
  static sqlite3_vfs* vfs = registerOnce();
  return vfs;
}

void failNth(Operation operation, int n) {
  const auto i = static_cast<size_t>(operation);
  state().failAt[i] = n == 0 ? 0 : state().callCount[i] + n;
}

int calls(Operation operation) { return state().callCount[static_cast<size_t>(operation)]; }

void reset() {
  state().failAt = {};
  state().callCount = {};
  state().sectorSize = kDefaultSectorSize;
}

void setSectorSize(int bytes) { state().sectorSize = bytes; }

}  // namespace fault_vfs
