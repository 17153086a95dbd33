// A VFS for crash and I/O-error tests: it wraps the default (unix) VFS, reports a 4096-byte sector
// without the atomic-write or power-safe-overwrite flags (so writers align their batches), and can be
// told to fail the N-th write, sync, truncate or read from now on.
#pragma once

#include "sqlite3.h"

namespace fault_vfs {

enum class Operation { kWrite, kSync, kTruncate, kRead };

// Registers the VFS on first use (not as the default) and returns it.
sqlite3_vfs* get();

// The n-th call (1 = the next one) of the operation fails with its SQLITE_IOERR_* code; the calls
// after it succeed again. n = 0 disarms.
void failNth(Operation operation, int n);

// Calls of the operation since the last reset.
int calls(Operation operation);

// Disarms every failure and zeroes the counters; the sector size goes back to 4096.
void reset();

// The sector size reported from now on.
void setSectorSize(int bytes);

}  // namespace fault_vfs
