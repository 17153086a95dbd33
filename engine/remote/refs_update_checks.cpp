/*
 * Judges refs from two sides: an update meant for one branch is compared with the store's present
 * refs, and fetched refs are checked for sound names and a faithful encoding. For an update, names
 * must be unique first, since the later comparisons look entries up by name. Then all but the
 * scoped branch must be the same, apart from sequences, which may be added or rise. The scoped
 * branch's own move is judged last. Nothing here changes the store.
 */
#include "remote/refs_update_checks.h"

#include <cstring>

#include "chunkstore/refs/refs_blob.h"
#include "remote/graph_checks.h"

namespace {

// A null name and an empty one count as equal.
bool sameName(const char* a, const char* b) {
  return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

// A missing default branch stands for "main", so null and "main" compare as equal.
const char* orMain(const char* name) { return name != nullptr ? name : "main"; }

// Compares each entry with those before it. Those have passed the null test already, so strcmp
// gets no null pointer.
template <typename Entry, typename NameOf>
bool namesUnique(const Entry* entries, int32_t count, NameOf nameOf) {
  for (int32_t i = 0; i < count; ++i) {
    const char* name = nameOf(entries[i]);
    if (name == nullptr) return false;
    for (int32_t j = 0; j < i; ++j) {
      if (std::strcmp(nameOf(entries[j]), name) == 0) return false;
    }
  }
  return true;
}

// The key is the pair: origin with main and origin with dev may stand together, a second origin
// with main may not.
bool trackingUnique(const RefsState& refs) {
  for (int32_t i = 0; i < refs.trackingCount; ++i) {
    const ChunkStoreTracking& entry = refs.tracking[i];
    if (entry.remoteName == nullptr || entry.branchName == nullptr) return false;
    for (int32_t j = 0; j < i; ++j) {
      if (std::strcmp(refs.tracking[j].remoteName, entry.remoteName) == 0 &&
          std::strcmp(refs.tracking[j].branchName, entry.branchName) == 0) {
        return false;
      }
    }
  }
  return true;
}

// Takes two passes. The first finds branches that were removed or changed, the second those that
// were added: with main and dev before and main as the scope, a new branch x passes the first and
// fails the second.
bool otherBranchesUnchanged(const RefsState& old, const RefsState& fresh, const char* scope) {
  for (int32_t i = 0; i < old.branchCount; ++i) {
    const ChunkStoreBranch& was = old.branches[i];
    if (sameName(was.name, scope)) continue;
    const ChunkStoreBranch* now = remoteRefsFindBranch(fresh, was.name);
    if (now == nullptr || !(now->commitHash == was.commitHash) || !(now->workingSetHash == was.workingSetHash)) {
      return false;
    }
  }
  for (int32_t i = 0; i < fresh.branchCount; ++i) {
    const char* name = fresh.branches[i].name;
    if (!sameName(name, scope) && remoteRefsFindBranch(old, name) == nullptr) return false;
  }
  return true;
}

// Order does not matter. Equal counts with each old tag found mean that none was added, as long as
// the old names are distinct: going from v1, v2 to v1, v3 keeps the count but v2 is not found.
bool scopedTagsMatch(const RefsState& old, const RefsState& fresh) {
  if (old.tagCount != fresh.tagCount) return false;
  for (int32_t i = 0; i < old.tagCount; ++i) {
    const ChunkStoreTag& was = old.tags[i];
    bool found = false;
    for (int32_t j = 0; !found && j < fresh.tagCount; ++j) {
      const ChunkStoreTag& now = fresh.tags[j];
      found = sameName(now.name, was.name) && now.commitHash == was.commitHash && now.time == was.time &&
              sameName(now.tagger, was.tagger) && sameName(now.email, was.email) &&
              sameName(now.message, was.message);
    }
    if (!found) return false;
  }
  return true;
}

// A changed URL counts as a changed remote, since name and URL must match in the same entry.
bool scopedRemotesMatch(const RefsState& old, const RefsState& fresh) {
  if (old.remoteCount != fresh.remoteCount) return false;
  for (int32_t i = 0; i < old.remoteCount; ++i) {
    bool found = false;
    for (int32_t j = 0; !found && j < fresh.remoteCount; ++j) {
      found = sameName(fresh.remotes[j].name, old.remotes[i].name) &&
              sameName(fresh.remotes[j].url, old.remotes[i].url);
    }
    if (!found) return false;
  }
  return true;
}

bool scopedTrackingMatch(const RefsState& old, const RefsState& fresh) {
  if (old.trackingCount != fresh.trackingCount) return false;
  for (int32_t i = 0; i < old.trackingCount; ++i) {
    const ChunkStoreTracking& was = old.tracking[i];
    bool found = false;
    for (int32_t j = 0; !found && j < fresh.trackingCount; ++j) {
      const ChunkStoreTracking& now = fresh.tracking[j];
      found = sameName(now.remoteName, was.remoteName) && sameName(now.branchName, was.branchName) &&
              now.commitHash == was.commitHash;
    }
    if (!found) return false;
  }
  return true;
}

// Counts are not compared, so new sequences may appear. An old one at 7 may stay or become 9, but
// 5 or its absence fails.
bool scopedSequencesOnlyAdvance(const RefsState& old, const RefsState& fresh) {
  for (int32_t i = 0; i < old.sequenceCount; ++i) {
    bool found = false;
    for (int32_t j = 0; !found && j < fresh.sequenceCount; ++j) {
      found = sameName(fresh.sequences[j].name, old.sequences[i].name) &&
              fresh.sequences[j].value >= old.sequences[i].value;
    }
    if (!found) return false;
  }
  return true;
}

int judgeUpdate(ChunkStore* store, const RefsState& old, const RefsState& fresh, const char* scope, uint32_t force) {
  const auto branchName = [](const ChunkStoreBranch& b) { return b.name; };
  const auto tagName = [](const ChunkStoreTag& t) { return t.name; };
  const auto remoteName = [](const ChunkStoreRemote& r) { return r.name; };
  const auto sequenceName = [](const ChunkStoreSequence& s) { return s.name; };
  // Has to come before the lookups: they stop at the first match, so a second entry of the same
  // name would go unnoticed.
  if (!namesUnique(fresh.branches, fresh.branchCount, branchName) ||
      !namesUnique(fresh.tags, fresh.tagCount, tagName) || !namesUnique(fresh.remotes, fresh.remoteCount, remoteName) ||
      !namesUnique(fresh.sequences, fresh.sequenceCount, sequenceName) || !trackingUnique(fresh)) {
    return SQLITE_CONSTRAINT;
  }
  if (!otherBranchesUnchanged(old, fresh, scope) || !scopedTagsMatch(old, fresh) || !scopedRemotesMatch(old, fresh) ||
      !scopedTrackingMatch(old, fresh) || !scopedSequencesOnlyAdvance(old, fresh)) {
    return SQLITE_CONSTRAINT;
  }
  // The first push into empty refs makes its branch the default; after that the default may not
  // change.
  const char* expectedDefault = old.branchCount > 0 ? orMain(old.defaultBranch) : scope;
  if (std::strcmp(orMain(fresh.defaultBranch), expectedDefault) != 0) return SQLITE_CONSTRAINT;
  const ChunkStoreBranch* now = remoteRefsFindBranch(fresh, scope);
  // The scoped branch must still be there, so an update cannot delete it.
  if (now == nullptr) return SQLITE_CONSTRAINT;
  const ChunkStoreBranch* was = remoteRefsFindBranch(old, scope);
  // A new branch, a forced update and an unmoved branch need no ancestry check. `force` waives
  // only that: the checks above have already been applied.
  if (was == nullptr || force != 0 || was->commitHash == now->commitHash) return SQLITE_OK;
  const int ancestor = syncIsAncestor(store, was->commitHash, now->commitHash);
  if (ancestor < 0) return SQLITE_NOMEM;
  return ancestor == 1 ? SQLITE_OK : SQLITE_CONSTRAINT;
}

// Valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF) without C0 controls or DEL.
bool cleanName(const char* name) {
  // Each name must have at least one byte.
  if (name == nullptr || name[0] == '\0') return false;
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  while (*p != 0) {
    const unsigned char c = *p;
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra = 0;
    uint32_t value = 0;
    // 0xC0 and 0xC1 could only start overlong forms, so they end in the refusal below, as do stray
    // continuation bytes and bytes from 0xF5 up.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      value = c & 0x07;
    } else {
      return false;
    }
    for (int i = 1; i <= extra; ++i) {
      // The terminating NUL is not a continuation byte, so a sequence cut short fails here before
      // anything past the string is read.
      if ((p[i] & 0xC0) != 0x80) return false;
      value = (value << 6) | (p[i] & 0x3F);
    }
    // E0 80 AF decodes to 0x2F, which needs one byte, and is refused as overlong; ED A0 80 gives
    // 0xD800, a surrogate. Two-byte forms need no test because their lead byte starts at 0xC2.
    if ((extra == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (extra == 3 && (value < 0x10000 || value > 0x10FFFF))) {
      return false;
    }
    p += extra + 1;
  }
  return true;
}

bool namesClean(const RefsState& refs) {
  for (int32_t i = 0; i < refs.branchCount; ++i) {
    if (!cleanName(refs.branches[i].name)) return false;
  }
  for (int32_t i = 0; i < refs.tagCount; ++i) {
    if (!cleanName(refs.tags[i].name)) return false;
  }
  for (int32_t i = 0; i < refs.trackingCount; ++i) {
    if (!cleanName(refs.tracking[i].remoteName) || !cleanName(refs.tracking[i].branchName)) return false;
  }
  return true;
}

// A string with a NUL byte decodes shorter than it was written: the model no longer encodes to the
// blob it came from.
int encodesToItself(const RefsState& refs, const uint8_t* blob, int32_t length) {
  uint8_t* again = nullptr;
  int32_t againLength = 0;
  const int rc = chunkStoreSerializeRefsBlob(&refs, &again, &againLength);
  // Lack of memory says nothing about the blob, so it is passed on; any other failure to encode
  // counts as corrupt.
  if (rc == SQLITE_NOMEM) return rc;
  // The lengths are compared first, so memcmp stays within both buffers.
  const bool same = rc == SQLITE_OK && againLength == length && std::memcmp(again, blob, size_t(length)) == 0;
  sqlite3_free(again);
  return same ? SQLITE_OK : SQLITE_CORRUPT;
}

bool fetchedNamesUnique(const RefsState& refs) {
  const auto branchName = [](const ChunkStoreBranch& b) { return b.name; };
  const auto tagName = [](const ChunkStoreTag& t) { return t.name; };
  return namesUnique(refs.branches, refs.branchCount, branchName) && namesUnique(refs.tags, refs.tagCount, tagName) &&
         trackingUnique(refs);
}

}  // namespace

// The pointer leads into `refs` and is valid only until they are freed or their branch array
// changes.
const ChunkStoreBranch* remoteRefsFindBranch(const RefsState& refs, const char* name) {
  for (int32_t i = 0; i < refs.branchCount; ++i) {
    if (sameName(refs.branches[i].name, name)) return &refs.branches[i];
  }
  return nullptr;
}

int vaskmereValidateScopedRefsUpdate(ChunkStore* store, const uint8_t* blob, int32_t length, const char* branch,
                                     uint32_t force) {
  // An empty scope would equal a branch without a name in sameName, so it is refused before
  // decoding.
  if (branch == nullptr || branch[0] == '\0') return SQLITE_MISUSE;
  RefsState fresh{};
  int rc = chunkStoreDecodeRefsV7(blob, length, &fresh, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = judgeUpdate(store, store->refs, fresh, branch, force);
  // Runs after a failed decode too, which is why `fresh` starts out zeroed.
  chunkStoreFreeRefsState(&fresh);
  return rc;
}

int remoteCheckFetchedRefs(const RefsState& refs, const uint8_t* blob, int32_t length) {
  // The name checks come first, so the blob is encoded again only for refs that passed them.
  if (!fetchedNamesUnique(refs) || !namesClean(refs)) return SQLITE_CORRUPT;
  return encodesToItself(refs, blob, length);
}
