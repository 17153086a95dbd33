/*
 * Puts counting wrappers around SQLite's allocator: xMalloc and xRealloc ask failsNow before
 * reaching the saved base methods, and the others pass straight through. Arming has no effect
 * until install has run.
 */
#include "support/alloc_faults.h"

#include "sqlite3.h"

namespace alloc_faults {
namespace {

sqlite3_mem_methods base;
int failAt = 0;
int count = 0;
bool onlyOnce = false;

bool failsNow() {
  ++count;
  // With failAt at 3, failFrom fails calls 3, 4, 5 and on, while failOnly fails call 3 alone.
  return failAt != 0 && (onlyOnce ? count == failAt : count >= failAt);
}

void* xMalloc(int n) { return failsNow() ? nullptr : base.xMalloc(n); }
void* xRealloc(void* p, int n) { return failsNow() ? nullptr : base.xRealloc(p, n); }
void xFree(void* p) { base.xFree(p); }
int xSize(void* p) { return base.xSize(p); }
int xRoundup(int n) { return base.xRoundup(n); }
int xInit(void* data) { return base.xInit(data); }
void xShutdown(void* data) { base.xShutdown(data); }

}  // namespace

void install() {
  static const bool installed = [] {
    // SQLite refuses these sqlite3_config options while initialized, so the shutdown comes first.
    sqlite3_shutdown();
    sqlite3_config(SQLITE_CONFIG_GETMALLOC, &base);
    sqlite3_mem_methods wrapped = base;
    wrapped.xMalloc = xMalloc;
    wrapped.xRealloc = xRealloc;
    wrapped.xFree = xFree;
    wrapped.xSize = xSize;
    wrapped.xRoundup = xRoundup;
    wrapped.xInit = xInit;
    wrapped.xShutdown = xShutdown;
    sqlite3_config(SQLITE_CONFIG_MALLOC, &wrapped);
    sqlite3_initialize();
    return true;
  }();
  (void)installed;
}

void failFrom(int n) {
  count = 0;
  failAt = n;
  onlyOnce = false;
}

void failOnly(int n) {
  count = 0;
  failAt = n;
  onlyOnce = true;
}

int attempts() { return count; }

}  // namespace alloc_faults
