#include "objects/revision.h"

#include <cstring>

#include "chunkstore/refs/refs_operations.h"
#include "objects/commit_object.h"
#include "objects/hash_text.h"

namespace {

constexpr const char* kHeadName = "HEAD";
constexpr const char* kTrackingPrefixes[] = {"refs/remotes/", "remotes/"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isStepSign(char c) { return c == '~' || c == '^'; }

// The length of the base: scanning from the end, each run of digits preceded by a step sign is a
// step; the first run that is not ends the base.
size_t baseLength(const char* text) {
  size_t end = std::strlen(text);
  for (;;) {
    size_t digits = end;
    while (digits > 0 && isDigit(text[digits - 1])) --digits;
    if (digits == 0 || !isStepSign(text[digits - 1])) return end;
    end = digits - 1;
  }
}

struct Step {
  char sign;
  int32_t count;
  bool countValid;  // false when the digits do not fit in a signed 32-bit integer
};

// Reads the step at *p (a sign and its digits) and moves past it.
Step readStep(const char*& p) {
  Step step{*p++, 0, true};
  if (!isDigit(*p)) {
    step.count = 1;
    return step;
  }
  int64_t count = 0;
  for (; isDigit(*p); ++p) {
    if (step.countValid) count = count * 10 + (*p - '0');
    if (count > INT32_MAX) step.countValid = false;
  }
  step.count = step.countValid ? static_cast<int32_t>(count) : 0;
  return step;
}

// Loads the commit and, when it has a parent at the index, replaces the hash. `missing` tells a
// missing parent apart from a failed load.
int selectParent(ChunkStore* store, ProllyHash* commit, int32_t parentIndex, bool* missing) {
  *missing = false;
  VaskmereCommit loaded;
  int rc = vaskmereLoadCommitFromStore(store, commit, &loaded);
  if (rc != SQLITE_OK) return rc;
  vaskmereCommitClear(&loaded);
  if (parentIndex < 0 || parentIndex >= loaded.parentCount) {
    *missing = true;
    return SQLITE_NOTFOUND;
  }
  *commit = loaded.parents[parentIndex];
  return SQLITE_OK;
}

// Applies every step from `p` on. A malformed count, "^0" and a missing parent are `refusal`; a
// failed load is returned unchanged unless `loadFailuresRefused` (then NOMEM alone passes).
int applySteps(ChunkStore* store, const char* p, ProllyHash* commit, int refusal, bool loadFailuresRefused) {
  while (*p != '\0') {
    const Step step = readStep(p);
    if (!step.countValid || (step.sign == '^' && step.count == 0)) return refusal;
    const int32_t moves = step.sign == '~' ? step.count : 1;
    const int32_t parentIndex = step.sign == '~' ? 0 : step.count - 1;
    for (int32_t i = 0; i < moves; ++i) {
      bool missing = false;
      const int rc = selectParent(store, commit, parentIndex, &missing);
      if (rc == SQLITE_OK) continue;
      if (missing) return refusal;
      return loadFailuresRefused && rc != SQLITE_NOMEM ? refusal : rc;
    }
  }
  return SQLITE_OK;
}

// A commit named by 40 hex digits: SQLITE_OK when it loads, SQLITE_NOTFOUND when the text is no
// hash or the store has no such chunk, another load failure unchanged.
int lookupCommitHash(ChunkStore* store, const char* name, ProllyHash* commit) {
  if (!vaskmereHashFromHex(name, commit)) return SQLITE_NOTFOUND;
  return vaskmereValidateCommitHashOnStore(store, *commit);
}

// "origin/main", "remotes/origin/main" or "refs/remotes/origin/main": SQLITE_NOTFOUND unless the
// text names a tracking entry with a hash.
int lookupTracking(ChunkStore* store, const char* name, ProllyHash* commit) {
  const char* rest = name;
  for (const char* prefix : kTrackingPrefixes) {
    if (std::strncmp(rest, prefix, std::strlen(prefix)) == 0) {
      rest += std::strlen(prefix);
      break;
    }
  }
  const char* slash = std::strchr(rest, '/');
  if (slash == nullptr || slash == name || slash[1] == '\0') return SQLITE_NOTFOUND;
  char* remote = sqlite3_mprintf("%.*s", static_cast<int>(slash - rest), rest);
  if (remote == nullptr) return SQLITE_NOMEM;
  int rc = chunkStoreFindTracking(store, remote, slash + 1, commit);
  sqlite3_free(remote);
  if (rc == SQLITE_OK && prollyHashIsEmpty(commit)) rc = SQLITE_NOTFOUND;
  return rc;
}

int lookupBranch(ChunkStore* store, const char* name, ProllyHash* commit) {
  const int rc = chunkStoreFindBranch(store, name, commit);
  return rc == SQLITE_OK && prollyHashIsEmpty(commit) ? SQLITE_NOTFOUND : rc;
}

}  // namespace

int vaskmereValidateCommitHashOnStore(ChunkStore* store, const ProllyHash& commit) {
  VaskmereCommit loaded;
  const int rc = vaskmereLoadCommitFromStore(store, &commit, &loaded);
  vaskmereCommitClear(&loaded);
  return rc;
}

int vaskmereResolveBaseRefOnStore(ChunkStore* store, const ProllyHash& head, const char* name, ProllyHash* commit) {
  if (std::strcmp(name, kHeadName) == 0) {
    if (prollyHashIsEmpty(&head)) return SQLITE_NOTFOUND;
    *commit = head;
    return SQLITE_OK;
  }
  int rc = lookupCommitHash(store, name, commit);
  if (rc != SQLITE_NOTFOUND) return rc;
  if (lookupBranch(store, name, commit) == SQLITE_OK) return vaskmereValidateCommitHashOnStore(store, *commit);
  rc = lookupTracking(store, name, commit);
  if (rc == SQLITE_OK) return vaskmereValidateCommitHashOnStore(store, *commit);
  if (rc != SQLITE_NOTFOUND) return rc;
  if (chunkStoreFindTag(store, name, commit) == SQLITE_OK) {
    if (prollyHashIsEmpty(commit)) return SQLITE_NOTFOUND;
    return vaskmereValidateCommitHashOnStore(store, *commit);
  }
  return SQLITE_NOTFOUND;
}

int vaskmereResolveRefOnStore(ChunkStore* store, const ProllyHash& head, const char* revision, ProllyHash* commit) {
  const size_t length = baseLength(revision);
  if (length == 0 && revision[0] != '\0') return SQLITE_ERROR;
  char* base = sqlite3_mprintf("%.*s", static_cast<int>(length), revision);
  if (base == nullptr) return SQLITE_NOMEM;
  int rc = vaskmereResolveBaseRefOnStore(store, head, base, commit);
  sqlite3_free(base);
  if (rc != SQLITE_OK) return rc;
  return applySteps(store, revision + length, commit, SQLITE_ERROR, false);
}

int vaskmereOpenRevisionParent(ChunkStore* store, ProllyHash* commit, int32_t parentIndex) {
  bool missing = false;
  return selectParent(store, commit, parentIndex, &missing);
}

int vaskmereOpenRevisionBase(ChunkStore* store, const char* name, ProllyHash* commit, uint8_t* isBranch) {
  *isBranch = 0;
  if (lookupBranch(store, name, commit) == SQLITE_OK) {
    *isBranch = 1;
    return SQLITE_OK;
  }
  if (chunkStoreFindTag(store, name, commit) == SQLITE_OK || vaskmereHashFromHex(name, commit)) {
    return prollyHashIsEmpty(commit) ? SQLITE_NOTFOUND : SQLITE_OK;
  }
  return SQLITE_NOTFOUND;
}

int vaskmereResolveOpenRevision(ChunkStore* store, const char* revision, ProllyHash* commit, ProllyHash* catalog,
                                uint8_t* isBranch) {
  if (store == nullptr || revision == nullptr || commit == nullptr || catalog == nullptr || isBranch == nullptr) {
    return SQLITE_MISUSE;
  }
  *isBranch = 0;
  const size_t length = baseLength(revision);
  if (length == 0) return SQLITE_NOTFOUND;
  char* base = sqlite3_mprintf("%.*s", static_cast<int>(length), revision);
  if (base == nullptr) return SQLITE_NOMEM;
  uint8_t baseIsBranch = 0;
  int rc = vaskmereOpenRevisionBase(store, base, commit, &baseIsBranch);
  sqlite3_free(base);
  if (rc == SQLITE_OK) rc = applySteps(store, revision + length, commit, SQLITE_NOTFOUND, true);
  if (rc != SQLITE_OK) return rc;

  VaskmereCommit loaded;
  rc = vaskmereLoadCommitFromStore(store, commit, &loaded);
  if (rc != SQLITE_OK) return rc;
  vaskmereCommitClear(&loaded);
  *catalog = loaded.catalog;
  *isBranch = revision[length] == '\0' ? baseIsBranch : 0;
  return SQLITE_OK;
}
