#include "btree/kept_hashes.h"

#include <mutex>

namespace {

// Every kept set of the process, linked through next_: a collection on one connection reads the
// sets of another while that one registers or drops its own.
std::mutex keptMutex;
ProllyKeptHashes* keptSets = nullptr;

}  // namespace

ProllyKeptHashes::ProllyKeptHashes(sqlite3* db, const ChunkStore* store, const ProllyHash* hashes, int32_t count)
    : db_(db), store_(store), hashes_(hashes), count_(count) {
  std::lock_guard<std::mutex> hold(keptMutex);
  next_ = keptSets;
  keptSets = this;
}

ProllyKeptHashes::~ProllyKeptHashes() {
  std::lock_guard<std::mutex> hold(keptMutex);
  for (ProllyKeptHashes** link = &keptSets; *link != nullptr; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      return;
    }
  }
}

int ProllyKeptHashes::forEach(sqlite3* db, const ChunkStore* store, int (*callback)(void*, const ProllyHash*),
                              void* context) {
  std::lock_guard<std::mutex> hold(keptMutex);
  for (const ProllyKeptHashes* kept = keptSets; kept != nullptr; kept = kept->next_) {
    if (kept->db_ != db || kept->store_ != store) continue;
    for (int32_t i = 0; i < kept->count_; i++) {
      if (const int rc = callback(context, &kept->hashes_[i]); rc != 0) return rc;
    }
  }
  return SQLITE_OK;
}
