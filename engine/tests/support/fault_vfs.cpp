/*
 * Injects I/O errors by counting calls per operation. The before hook returns an error code for
 * the call whose number matches failAt and SQLITE_OK otherwise, and the free functions arm, read
 * and reset the one shared FaultVfs.
 */
#include "support/fault_vfs.h"

#include <array>
#include <cstddef>

#include "support/wrapping_vfs.h"

namespace fault_vfs {
namespace {

constexpr int kDefaultSectorSize = 4096;

class FaultVfs final : public wrapping_vfs::WrappingVfs {
 public:
  FaultVfs() : WrappingVfs("vaskmere-fault") {}

  std::array<int, 4> failAt{};
  std::array<int, 4> callCount{};
  int sectorSizeBytes = kDefaultSectorSize;

 private:
  int before(wrapping_vfs::Call call) override {
    switch (call) {
      case wrapping_vfs::Call::kWrite:
        return failsNow(Operation::kWrite) ? SQLITE_IOERR_WRITE : SQLITE_OK;
      case wrapping_vfs::Call::kTruncate:
        return failsNow(Operation::kTruncate) ? SQLITE_IOERR_TRUNCATE : SQLITE_OK;
      case wrapping_vfs::Call::kSync:
        return failsNow(Operation::kSync) ? SQLITE_IOERR_FSYNC : SQLITE_OK;
      case wrapping_vfs::Call::kRead:
        return failsNow(Operation::kRead) ? SQLITE_IOERR_READ : SQLITE_OK;
      // Other calls are neither counted nor failed.
      default:
        return SQLITE_OK;
    }
  }
  int sectorSize(sqlite3_file*) override { return sectorSizeBytes; }
  int deviceCharacteristics(sqlite3_file*) override { return 0; }

  // Counts the call and tells whether it is the one to fail.
  bool failsNow(Operation operation) {
    const auto i = static_cast<size_t>(operation);
    // Counting goes on while disarmed, because failNth works from the current count.
    const int call = ++callCount[i];
    return failAt[i] != 0 && call == failAt[i];
  }
};

FaultVfs& state() {
  static FaultVfs vfs;
  return vfs;
}

}  // namespace

sqlite3_vfs* get() { return state().vfs(); }

void failNth(Operation operation, int n) {
  const auto i = static_cast<size_t>(operation);
  // The target is an absolute call number: after 5 writes, n = 2 stores 7, so write 6 succeeds, 7
  // fails and 8 succeeds.
  state().failAt[i] = n == 0 ? 0 : state().callCount[i] + n;
}

int calls(Operation operation) { return state().callCount[static_cast<size_t>(operation)]; }

// Targets and counters are cleared together, since a target means nothing against a restarted
// count.
void reset() {
  state().failAt = {};
  state().callCount = {};
  state().sectorSizeBytes = kDefaultSectorSize;
}

void setSectorSize(int bytes) { state().sectorSizeBytes = bytes; }

}  // namespace fault_vfs
