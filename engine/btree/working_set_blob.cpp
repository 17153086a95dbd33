/*
 * Converts a branch's state to and from a blob with fixed offsets. Writing fills the whole version
 * 5 layout; reading accepts older versions and takes only the fields each one has. The version
 * byte and exact length are checked before other fields are read, so the field helpers do no
 * bounds checks. Names read from a blob are copies owned by the state until btreeClearBranchState
 * frees them.
 */
#include "btree/working_set_blob.h"

#include <cstring>

#include "sqlite3.h"

namespace {

using namespace working_set;

int32_t sizeOfVersion(uint8_t version) {
  switch (version) {
    case kVersion2:
      return kSizeV2;
    case kVersion3:
      return kSizeV3;
    case kVersion4:
      return kSizeV4;
    case kVersion5:
      return kSizeV5;
    default:
      return 0;
  }
}

void putHash(uint8_t* blob, int32_t at, const ProllyHash& hash) { std::memcpy(blob + at, hash.bytes, kProllyHashSize); }

void getHash(const uint8_t* blob, int32_t at, ProllyHash* hash) { std::memcpy(hash->bytes, blob + at, kProllyHashSize); }

size_t nameLength(const char* name) { return name != nullptr ? std::strlen(name) : 0; }

// A name field read up to its first zero byte; null for an empty one.
int getName(const uint8_t* blob, int32_t at, char** name) {
  const auto* field = reinterpret_cast<const char*>(blob + at);
  // The limit keeps the scan inside the field even when none of its 64 bytes is zero.
  size_t length = strnlen(field, kNameField);
  if (length == 0) return SQLITE_OK;
  *name = static_cast<char*>(sqlite3_malloc64(length + 1));
  if (*name == nullptr) return SQLITE_NOMEM;
  std::memcpy(*name, field, length);
  (*name)[length] = '\0';
  return SQLITE_OK;
}

}  // namespace

void btreeClearBranchState(BranchState* state) {
  sqlite3_free(state->rebaseName1);
  sqlite3_free(state->rebaseName2);
  // Also nulls the freed names, so clearing twice is harmless.
  std::memset(state, 0, sizeof(*state));
}

int btreeFillWorkingSetBlob(uint8_t out[kSizeV5], const BranchState* state) {
  size_t name1 = nameLength(state->rebaseName1);
  size_t name2 = nameLength(state->rebaseName2);
  // Tested before out is touched. A name of 63 bytes passes and leaves one zero byte in its field.
  if (name1 > size_t(kMaxNameLength) || name2 > size_t(kMaxNameLength)) return SQLITE_TOOBIG;
  // Provides the names' padding and the zeros of the reserved bytes 207 to 226.
  std::memset(out, 0, kSizeV5);
  out[kVersionAt] = kVersion5;
  putHash(out, kWorkingAt, state->working);
  putHash(out, kHeadAt, state->head);
  putHash(out, kStagedAt, state->staged);
  out[kMergeFlagAt] = state->mergeFlag;
  putHash(out, kMergeCommitAt, state->mergeCommit);
  putHash(out, kConflictsAt, state->conflicts);
  out[kRebaseStateAt] = state->rebaseState;
  putHash(out, kRebaseCommit1At, state->rebaseCommit1);
  putHash(out, kRebaseCommit2At, state->rebaseCommit2);
  if (name1 > 0) std::memcpy(out + kRebaseName1At, state->rebaseName1, name1);
  if (name2 > 0) std::memcpy(out + kRebaseName2At, state->rebaseName2, name2);
  putHash(out, kViolationsV5At, state->violations);
  return SQLITE_OK;
}

int parseWorkingSetBlob(const uint8_t* blob, int32_t length, BranchState* state) {
  // Overwrites the name pointers without freeing them, so a state that still owns names must be
  // cleared first.
  std::memset(state, 0, sizeof(*state));
  if (blob == nullptr || length < 1) return SQLITE_CORRUPT;
  uint8_t version = blob[kVersionAt];
  int32_t size = sizeOfVersion(version);
  if (size == 0 || length != size) return SQLITE_CORRUPT;
  getHash(blob, kWorkingAt, &state->working);
  getHash(blob, kHeadAt, &state->head);
  getHash(blob, kStagedAt, &state->staged);
  state->mergeFlag = blob[kMergeFlagAt];
  getHash(blob, kMergeCommitAt, &state->mergeCommit);
  getHash(blob, kConflictsAt, &state->conflicts);
  // A version 2 blob ends at byte 102, just where the rebase fields would begin.
  if (version == kVersion2) return SQLITE_OK;
  state->rebaseState = blob[kRebaseStateAt];
  getHash(blob, kRebaseCommit1At, &state->rebaseCommit1);
  getHash(blob, kRebaseCommit2At, &state->rebaseCommit2);
  int rc = getName(blob, kRebaseName1At, &state->rebaseName1);
  if (rc == SQLITE_OK && version == kVersion4) getHash(blob, kViolationsV4At, &state->violations);
  if (rc == SQLITE_OK && version == kVersion5) {
    rc = getName(blob, kRebaseName2At, &state->rebaseName2);
    getHash(blob, kViolationsV5At, &state->violations);
  }
  // The second name can fail after the first was copied; clearing frees that first copy.
  if (rc != SQLITE_OK) btreeClearBranchState(state);
  return rc;
}
