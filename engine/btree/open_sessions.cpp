#include "btree/open_sessions.h"

#include <cstring>
#include <mutex>

#include "btree/prolly_btree.h"
#include "btree/session.h"

namespace {

std::mutex registryMutex;
PagerShim* openStores = nullptr;  // linked through PagerShim::pNextOpen

bool sameFile(const ChunkStore* a, const ChunkStore* b) {
  return a->vfs == b->vfs && a->path != nullptr && b->path != nullptr && std::strcmp(a->path, b->path) == 0;
}

// Another connection's sessions are read under its own mutex, taken only by try: a connection
// inside a call on another thread may be changing them, and waiting for it could wait on this
// collection's own writer lock.
int seedOtherStore(ProllyStore* other, int (*callback)(void*, const ProllyHash*), void* context) {
  sqlite3_mutex* mutex = sqlite3_db_mutex(other->db);
  if (mutex != nullptr && sqlite3_mutex_try(mutex) != SQLITE_OK) return SQLITE_BUSY;
  const int rc = vaskmereSeedSessionHashes(other->db, &other->chunkStore, callback, context);
  if (mutex != nullptr) sqlite3_mutex_leave(mutex);
  return rc;
}

}  // namespace

void gcRegisterOpenStore(PagerShim* shim) {
  std::lock_guard<std::mutex> hold(registryMutex);
  shim->pNextOpen = openStores;
  openStores = shim;
}

void gcUnregisterOpenStore(PagerShim* shim) {
  std::lock_guard<std::mutex> hold(registryMutex);
  for (PagerShim** link = &openStores; *link != nullptr; link = &(*link)->pNextOpen) {
    if (*link == shim) {
      *link = shim->pNextOpen;
      shim->pNextOpen = nullptr;
      return;
    }
  }
}

int gcSeedOpenSessions(sqlite3* db, ChunkStore* store, int (*callback)(void*, const ProllyHash*), void* context) {
  int rc = vaskmereSeedSessionHashes(db, store, callback, context);
  std::lock_guard<std::mutex> hold(registryMutex);
  for (PagerShim* shim = openStores; shim != nullptr && rc == SQLITE_OK; shim = shim->pNextOpen) {
    ProllyStore* other = shim->pStore;
    if (other == nullptr || other->db == nullptr || &other->chunkStore == store) continue;
    if (sameFile(&other->chunkStore, store)) rc = seedOtherStore(other, callback, context);
  }
  return rc;
}
