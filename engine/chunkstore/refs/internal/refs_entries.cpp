/*
 * Gives the refs model its string ownership rules and its key lookups. Copies come from SQLite's
 * allocator, so the entry-freeing functions release them with sqlite3_free. Lookups compare names
 * null-aware and return an entry number, which stays valid only until the array is next reordered
 * or shortened.
 */
#include "chunkstore/refs/internal/refs_entries.h"

namespace {

// Linear scan from the first entry: the arrays are short and their order is meaningful.
template <typename Entry, typename KeyOf>
int32_t findByName(const Entry* entries, int32_t count, const char* name, KeyOf keyOf) {
  // Two nulls compare equal below, so without this test a null search would match an entry whose
  // name is null.
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < count; ++i) {
    if (chunkStoreRefsSameString(keyOf(entries[i]), name)) return i;
  }
  return -1;
}

}  // namespace

int chunkStoreRefsCopyString(const char* s, char** out) {
  *out = nullptr;
  if (s == nullptr) return SQLITE_OK;
  const size_t n = std::strlen(s);
  // The extra byte holds the terminator, which the memcpy takes along from the source.
  auto* copy = static_cast<char*>(sqlite3_malloc64(n + 1));
  if (copy == nullptr) return SQLITE_NOMEM;
  std::memcpy(copy, s, n + 1);
  *out = copy;
  return SQLITE_OK;
}

bool chunkStoreRefsSameString(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// Only the strings go; the slot keeps its stale pointers until the caller overwrites it or drops
// it from the array.
void chunkStoreRefsFreeBranchEntry(ChunkStoreBranch* branch) { sqlite3_free(branch->name); }

void chunkStoreRefsFreeTagEntry(ChunkStoreTag* tag) {
  sqlite3_free(tag->name);
  sqlite3_free(tag->tagger);
  sqlite3_free(tag->email);
  sqlite3_free(tag->message);
}

void chunkStoreRefsFreeRemoteEntry(ChunkStoreRemote* remote) {
  sqlite3_free(remote->name);
  sqlite3_free(remote->url);
}

void chunkStoreRefsFreeTrackingEntry(ChunkStoreTracking* tracking) {
  sqlite3_free(tracking->remoteName);
  sqlite3_free(tracking->branchName);
}

int32_t chunkStoreRefsFindBranch(const RefsState* refs, const char* name) {
  return findByName(refs->branches, refs->branchCount, name, [](const ChunkStoreBranch& b) { return b.name; });
}

int32_t chunkStoreRefsFindTag(const RefsState* refs, const char* name) {
  return findByName(refs->tags, refs->tagCount, name, [](const ChunkStoreTag& t) { return t.name; });
}

int32_t chunkStoreRefsFindRemote(const RefsState* refs, const char* name) {
  return findByName(refs->remotes, refs->remoteCount, name, [](const ChunkStoreRemote& r) { return r.name; });
}

int32_t chunkStoreRefsFindSequence(const RefsState* refs, const char* name) {
  return findByName(refs->sequences, refs->sequenceCount, name, [](const ChunkStoreSequence& s) { return s.name; });
}

// Both parts must match in the same entry: origin/main and backup/main are two different entries.
int32_t chunkStoreRefsFindTracking(const RefsState* refs, const char* remoteName, const char* branchName) {
  for (int32_t i = 0; i < refs->trackingCount; ++i) {
    const ChunkStoreTracking& t = refs->tracking[i];
    if (chunkStoreRefsSameString(t.remoteName, remoteName) && chunkStoreRefsSameString(t.branchName, branchName))
      return i;
  }
  return -1;
}
