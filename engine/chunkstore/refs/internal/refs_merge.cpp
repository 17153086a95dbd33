/*
 * Merges one connection's refs edits into the store's live model by comparing three models: ours,
 * theirs and their common base. One generic pass, driven by a table of functions per entry kind,
 * decides for each key whether to keep, replace, add, remove or report a conflict. It runs over
 * every kind first as a check and then again to write, so an entry conflict leaves the live model
 * untouched. The default branch and the sequences follow under rules of their own.
 */
#include "chunkstore/refs/internal/refs_merge.h"

#include <cstring>

#include "chunkstore/refs/internal/refs_entries.h"
#include "chunkstore/refs/refs_operations.h"

namespace {

// How the merge handles one kind of entry: equality, deep copy, freeing, and lookup of the entry
// with the same key in another model.
template <typename Entry>
struct MergeKind {
  // Compares values only, not keys, because it is called on entries that find has already paired.
  bool (*equal)(const Entry& a, const Entry& b);
  // Makes strings that the target owns. A failed copy leaves nothing for the caller to free.
  int (*copy)(const Entry& from, Entry* to);
  // Frees the entry's strings, not its slot in the array.
  void (*release)(Entry* entry);
  int32_t (*find)(const RefsState* refs, const Entry& key);
  // Pointers to members let the same code reach this kind's array and count in any of the three
  // models.
  Entry* RefsState::*entries;
  int32_t RefsState::*count;
};

bool refsMergeBranchEqual(const ChunkStoreBranch& a, const ChunkStoreBranch& b) {
  return a.commitHash == b.commitHash && a.workingSetHash == b.workingSetHash;
}

// The assignment brings the hashes over but also borrows the source's name pointer. The string
// copy replaces that pointer even when it fails, since it sets its output to null first.
int refsMergeBranchCopy(const ChunkStoreBranch& from, ChunkStoreBranch* to) {
  *to = from;
  return chunkStoreRefsCopyString(from.name, &to->name);
}

int32_t refsMergeBranchFind(const RefsState* refs, const ChunkStoreBranch& key) {
  return chunkStoreRefsFindBranch(refs, key.name);
}

bool refsMergeTagEqual(const ChunkStoreTag& a, const ChunkStoreTag& b) {
  return a.commitHash == b.commitHash && a.time == b.time && chunkStoreRefsSameString(a.tagger, b.tagger) &&
         chunkStoreRefsSameString(a.email, b.email) && chunkStoreRefsSameString(a.message, b.message);
}

int refsMergeTagCopy(const ChunkStoreTag& from, ChunkStoreTag* to) {
  *to = from;
  // Drops the borrowed pointers before the first copy can fail. Otherwise the cleanup below would
  // free strings that still belong to the source; if the tagger copy fails, email and message are
  // null and freeing them does nothing.
  to->name = to->tagger = to->email = to->message = nullptr;
  int rc = chunkStoreRefsCopyString(from.name, &to->name);
  if (rc == SQLITE_OK) rc = chunkStoreRefsCopyString(from.tagger, &to->tagger);
  if (rc == SQLITE_OK) rc = chunkStoreRefsCopyString(from.email, &to->email);
  if (rc == SQLITE_OK) rc = chunkStoreRefsCopyString(from.message, &to->message);
  if (rc != SQLITE_OK) chunkStoreRefsFreeTagEntry(to);
  return rc;
}

int32_t refsMergeTagFind(const RefsState* refs, const ChunkStoreTag& key) {
  return chunkStoreRefsFindTag(refs, key.name);
}

bool refsMergeRemoteEqual(const ChunkStoreRemote& a, const ChunkStoreRemote& b) {
  return chunkStoreRefsSameString(a.url, b.url);
}

// Starts from an empty entry rather than a copy of the source, so the failure path can only free
// strings allocated here.
int refsMergeRemoteCopy(const ChunkStoreRemote& from, ChunkStoreRemote* to) {
  *to = ChunkStoreRemote{};
  int rc = chunkStoreRefsCopyString(from.name, &to->name);
  if (rc == SQLITE_OK) rc = chunkStoreRefsCopyString(from.url, &to->url);
  if (rc != SQLITE_OK) chunkStoreRefsFreeRemoteEntry(to);
  return rc;
}

int32_t refsMergeRemoteFind(const RefsState* refs, const ChunkStoreRemote& key) {
  return chunkStoreRefsFindRemote(refs, key.name);
}

bool refsMergeTrackingEqual(const ChunkStoreTracking& a, const ChunkStoreTracking& b) {
  return a.commitHash == b.commitHash;
}

int refsMergeTrackingCopy(const ChunkStoreTracking& from, ChunkStoreTracking* to) {
  *to = from;
  to->remoteName = to->branchName = nullptr;
  int rc = chunkStoreRefsCopyString(from.remoteName, &to->remoteName);
  if (rc == SQLITE_OK) rc = chunkStoreRefsCopyString(from.branchName, &to->branchName);
  if (rc != SQLITE_OK) chunkStoreRefsFreeTrackingEntry(to);
  return rc;
}

int32_t refsMergeTrackingFind(const RefsState* refs, const ChunkStoreTracking& key) {
  // The tracking lookup treats two nulls as equal, so an entry without any key is turned away
  // here, just as the name lookups turn away a null name.
  if (key.remoteName == nullptr && key.branchName == nullptr) return -1;
  return chunkStoreRefsFindTracking(refs, key.remoteName, key.branchName);
}

constexpr MergeKind<ChunkStoreBranch> kBranches{refsMergeBranchEqual,          refsMergeBranchCopy,
                                                chunkStoreRefsFreeBranchEntry, refsMergeBranchFind,
                                                &RefsState::branches,          &RefsState::branchCount};
constexpr MergeKind<ChunkStoreTag> kTags{refsMergeTagEqual, refsMergeTagCopy, chunkStoreRefsFreeTagEntry,
                                         refsMergeTagFind, &RefsState::tags, &RefsState::tagCount};
constexpr MergeKind<ChunkStoreRemote> kRemotes{refsMergeRemoteEqual, refsMergeRemoteCopy, chunkStoreRefsFreeRemoteEntry,
                                               refsMergeRemoteFind, &RefsState::remotes, &RefsState::remoteCount};
constexpr MergeKind<ChunkStoreTracking> kTracking{refsMergeTrackingEqual, refsMergeTrackingCopy,
                                                  chunkStoreRefsFreeTrackingEntry, refsMergeTrackingFind,
                                                  &RefsState::tracking, &RefsState::trackingCount};

// Replaces theirs[i] by a copy of entry.
template <typename Entry>
int replaceWithCopy(const MergeKind<Entry>& kind, RefsState* theirs, int32_t i, const Entry& entry) {
  Entry copy;
  // The copy is made before the old entry is released, so running out of memory leaves theirs[i]
  // intact.
  const int rc = kind.copy(entry, &copy);
  if (rc != SQLITE_OK) return rc;
  Entry* entries = theirs->*kind.entries;
  kind.release(&entries[i]);
  entries[i] = copy;
  return SQLITE_OK;
}

// Adds a copy of entry at the end of the array. The count rises only once the copy is complete, so
// a failure leaves a spare slot outside the count that no other code reads.
template <typename Entry>
int appendCopy(const MergeKind<Entry>& kind, RefsState* theirs, const Entry& entry) {
  int32_t& count = theirs->*kind.count;
  int rc = chunkStoreRefsGrowByOne(&(theirs->*kind.entries), count, SQLITE_TOOBIG);
  if (rc != SQLITE_OK) return rc;
  // The array pointer is read again here because growing may have moved the array.
  rc = kind.copy(entry, &(theirs->*kind.entries)[count]);
  if (rc != SQLITE_OK) return rc;
  ++count;
  return SQLITE_OK;
}

// A merge removes an entry keeping the order of the rest, unlike a delete.
template <typename Entry>
void removeKeepingOrder(const MergeKind<Entry>& kind, RefsState* theirs, int32_t i) {
  Entry* entries = theirs->*kind.entries;
  int32_t& count = theirs->*kind.count;
  kind.release(&entries[i]);
  // The ranges overlap, hence memmove. With 5 entries and i = 1 it shifts 3 entries down; for the
  // last entry it moves 0 bytes. Order matters because it is part of the refs blob and so of its
  // hash.
  std::memmove(&entries[i], &entries[i + 1], sizeof(Entry) * (count - i - 1));
  --count;
}

// One pass over one kind: only checks for conflicts, or (apply) also writes ours into theirs.
template <typename Entry>
int mergeKind(const MergeKind<Entry>& kind, RefsState* theirs, const RefsState* ours, const RefsState* base,
              bool apply) {
  // These two models are never written, so their arrays can be held in locals. The array of theirs
  // is looked up afresh each time, as an append can move it.
  const Entry* ourEntries = ours->*kind.entries;
  const Entry* baseEntries = base->*kind.entries;
  for (int32_t o = 0; o < ours->*kind.count; ++o) {
    const Entry& entry = ourEntries[o];
    // A negative b means that ours added this key since the base.
    const int32_t b = kind.find(base, entry);
    if (b >= 0 && kind.equal(baseEntries[b], entry)) continue;  // ours left it alone
    const int32_t t = kind.find(theirs, entry);
    int rc = SQLITE_OK;
    if (t >= 0) {
      const Entry& their = (theirs->*kind.entries)[t];
      // When both sides added the key, b is negative and theirs counts as changed, so only equal
      // values pass. For a key in the base with commit A that ours moved to B: theirs at A is
      // replaced by B, theirs at B is accepted, and theirs at C is a conflict.
      const bool theyChangedIt = b < 0 || !kind.equal(their, baseEntries[b]);
      if (theyChangedIt && !kind.equal(their, entry)) return SQLITE_BUSY_SNAPSHOT;
      if (apply) rc = replaceWithCopy(kind, theirs, t, entry);
    } else {
      if (b >= 0) return SQLITE_BUSY_SNAPSHOT;  // they deleted what we changed
      if (apply) rc = appendCopy(kind, theirs, entry);
    }
    if (rc != SQLITE_OK) return rc;
  }
  // The first loop sees only keys that ours still has, so deletions need this second walk over the
  // base.
  for (int32_t b = 0; b < base->*kind.count; ++b) {
    const Entry& entry = baseEntries[b];
    if (kind.find(ours, entry) >= 0) continue;
    const int32_t t = kind.find(theirs, entry);
    // Both sides deleted it, so nothing is left to do.
    if (t < 0) continue;
    if (!kind.equal((theirs->*kind.entries)[t], entry)) return SQLITE_BUSY_SNAPSHOT;  // we deleted what they changed
    if (apply) removeKeepingOrder(kind, theirs, t);
  }
  return SQLITE_OK;
}

// Stops at the first kind that fails. With apply false nothing is written, so a conflict in
// tracking is found before any branch is touched.
int mergeEntries(RefsState* theirs, const RefsState* ours, const RefsState* base, bool apply) {
  int rc = mergeKind(kBranches, theirs, ours, base, apply);
  if (rc == SQLITE_OK) rc = mergeKind(kTags, theirs, ours, base, apply);
  if (rc == SQLITE_OK) rc = mergeKind(kRemotes, theirs, ours, base, apply);
  if (rc == SQLITE_OK) rc = mergeKind(kTracking, theirs, ours, base, apply);
  return rc;
}

// Takes our default branch only if we set one that differs from the base; otherwise theirs stays.
// Relies on the caller having ruled out two different changes.
int mergeDefaultBranch(RefsState* theirs, const RefsState* ours, const RefsState* base) {
  if (ours->defaultBranch == nullptr || chunkStoreRefsSameString(ours->defaultBranch, base->defaultBranch))
    return SQLITE_OK;
  char* copy;
  const int rc = chunkStoreRefsCopyString(ours->defaultBranch, &copy);
  if (rc != SQLITE_OK) return rc;
  sqlite3_free(theirs->defaultBranch);
  theirs->defaultBranch = copy;
  return SQLITE_OK;
}

// The merged default branch must name one of the merged branches, as every stored refs blob must.
bool defaultBranchResolves(const RefsState* refs) {
  if (refs->defaultBranch == nullptr || refs->branchCount == 0) return true;
  return chunkStoreRefsFindBranch(refs, refs->defaultBranch) >= 0;
}

// Raises each sequence that is new in ours or differs from the base, then drops those that ours no
// longer has. With base and ours both at 5 and theirs at 8, the sequence is skipped and stays at
// 8.
int mergeSequences(ChunkStore* store, const RefsState* ours, const RefsState* base) {
  for (int32_t i = 0; i < ours->sequenceCount; ++i) {
    const ChunkStoreSequence& sequence = ours->sequences[i];
    const int32_t b = chunkStoreRefsFindSequence(base, sequence.name);
    if (b >= 0 && base->sequences[b].value == sequence.value) continue;
    const int rc = chunkStoreBumpSequence(store, sequence.name, sequence.value);
    if (rc != SQLITE_OK) return rc;
  }
  for (int32_t i = 0; i < base->sequenceCount; ++i) {
    if (chunkStoreRefsFindSequence(ours, base->sequences[i].name) < 0)
      chunkStoreDropSequence(store, base->sequences[i].name);
  }
  return SQLITE_OK;
}

}  // namespace

int chunkStoreMergeSavedRefsOntoDisk(ChunkStore* store, const RefsState* ours, const RefsState* base) {
  RefsState* theirs = &store->refs;
  // A conflict needs all three names to differ. With base main, ours dev and theirs release the
  // merge stops; if both sides chose dev it goes on.
  if (!chunkStoreRefsSameString(ours->defaultBranch, base->defaultBranch) &&
      !chunkStoreRefsSameString(theirs->defaultBranch, base->defaultBranch) &&
      !chunkStoreRefsSameString(ours->defaultBranch, theirs->defaultBranch)) {
    return SQLITE_BUSY_SNAPSHOT;
  }
  // The dry run over all kinds must come before the writing run, as the latter has no way to undo
  // entries it has already merged.
  int rc = mergeEntries(theirs, ours, base, false);
  if (rc == SQLITE_OK) rc = mergeEntries(theirs, ours, base, true);
  if (rc == SQLITE_OK) rc = mergeDefaultBranch(theirs, ours, base);
  if (rc != SQLITE_OK) return rc;
  // Entry checks alone miss this case: ours makes dev the default without changing the branch
  // itself, while theirs deletes dev. The branch merge sees no conflict and leaves dev deleted, so
  // the new default names nothing.
  if (!defaultBranchResolves(theirs)) return SQLITE_BUSY_SNAPSHOT;
  return mergeSequences(store, ours, base);
}
