/*
 * Copies, compares, frees and looks up the named entries held in a RefsState. Lookups by one name
 * share a single scan that yields the index of the first match or -1, while tracking entries,
 * known by a pair of names, have a loop of their own. Strings come from SQLite's allocator, and
 * the free functions give back just an entry's strings, never the entry or its place in the array.
 */
#include "chunkstore/internal/refs_entries.h"

namespace {

// Linear scan from the first entry: the arrays are short and their order is meaningful.
template <typename Entry, typename KeyOf>
int32_t findByName(const Entry* entries, int32_t count, const char* name, KeyOf keyOf) {
  // Needed because csRefsSameString calls two nulls equal: without it a null name would find an
  // entry that has no name.
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < count; ++i) {
    if (csRefsSameString(keyOf(entries[i]), name)) return i;
  }
  return -1;
}

}  // namespace

// *out is null after a null input and after a failed allocation alike; only the return code tells
// them apart.
int csRefsCopyString(const char* s, char** out) {
  *out = nullptr;
  if (s == nullptr) return SQLITE_OK;
  const size_t n = std::strlen(s);
  auto* copy = static_cast<char*>(sqlite3_malloc64(n + 1));
  if (copy == nullptr) return SQLITE_NOMEM;
  std::memcpy(copy, s, n + 1);
  *out = copy;
  return SQLITE_OK;
}

bool csRefsSameString(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// The pointers are not cleared, so the entry must be overwritten or dropped afterwards, not freed
// again.
void csRefsFreeBranchEntry(ChunkStoreBranch* branch) { sqlite3_free(branch->name); }

void csRefsFreeTagEntry(ChunkStoreTag* tag) {
  sqlite3_free(tag->name);
  sqlite3_free(tag->tagger);
  sqlite3_free(tag->email);
  sqlite3_free(tag->message);
}

void csRefsFreeRemoteEntry(ChunkStoreRemote* remote) {
  sqlite3_free(remote->name);
  sqlite3_free(remote->url);
}

void csRefsFreeTrackingEntry(ChunkStoreTracking* tracking) {
  sqlite3_free(tracking->remoteName);
  sqlite3_free(tracking->branchName);
}

int32_t csRefsFindBranch(const RefsState* refs, const char* name) {
  return findByName(refs->branches, refs->branchCount, name, [](const ChunkStoreBranch& b) { return b.name; });
}

int32_t csRefsFindTag(const RefsState* refs, const char* name) {
  return findByName(refs->tags, refs->tagCount, name, [](const ChunkStoreTag& t) { return t.name; });
}

int32_t csRefsFindRemote(const RefsState* refs, const char* name) {
  return findByName(refs->remotes, refs->remoteCount, name, [](const ChunkStoreRemote& r) { return r.name; });
}

int32_t csRefsFindSequence(const RefsState* refs, const char* name) {
  return findByName(refs->sequences, refs->sequenceCount, name, [](const ChunkStoreSequence& s) { return s.name; });
}

int32_t csRefsFindTracking(const RefsState* refs, const char* remoteName, const char* branchName) {
  for (int32_t i = 0; i < refs->trackingCount; ++i) {
    const ChunkStoreTracking& t = refs->tracking[i];
    // Unlike findByName there is no null check: a null argument matches an entry whose field is
    // null too.
    if (csRefsSameString(t.remoteName, remoteName) && csRefsSameString(t.branchName, branchName)) return i;
  }
  return -1;
}
