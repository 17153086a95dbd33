// A VFS over the default one that calls a test's hooks: one before every call that opens or changes a
// file (open, delete, full path name, write, truncate, sync, close), one before every read. How a test
// kills a process at a chosen step, or puts another process's step (a writer cutting the file back)
// between two reads of a connection.
#pragma once

#include <functional>

#include "sqlite3.h"

namespace hooked_vfs {

struct Hooks {
  std::function<void()> beforeChange;  // may be empty
  std::function<void()> beforeRead;    // may be empty
};

// Registers the VFS on first use (not as the default) and returns it.
sqlite3_vfs* get();

// Replaces the hooks; Hooks{} removes them.
void setHooks(Hooks hooks);

}  // namespace hooked_vfs
