// The working-set blob: one chunk per branch recording its uncommitted state. A branch in the refs
// names its blob by hash. Four versions are read; only version 5 is written. Every hash is a
// 20-byte ProllyHash (all zero = none); names are NUL-padded fields of 64 bytes holding at most
// 63 bytes. A blob's size must equal its version's size exactly.
//
//   offset size versions field
//        0    1 all      version
//        1   20 all      working catalog hash
//       21   20 all      head commit the working set was recorded against
//       41   20 all      staged catalog hash
//       61    1 all      merge flag (non-zero while a merge is in progress)
//       62   20 all      merge commit hash
//       82   20 all      conflicts chunk hash
//      102    1 3,4,5    rebase state
//      103   20 3,4,5    first rebase commit hash
//      123   20 3,4,5    second rebase commit hash
//      143   64 3,4,5    first rebase branch name
//      207   20 4        constraint-violations chunk hash
//      207   20 5        reserved, written as zero, never read
//      227   64 5        second rebase branch name
//      291   20 5        constraint-violations chunk hash
//
// Sizes: version 2 is 102 bytes, 3 is 207, 4 is 227, 5 is 311.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"

namespace working_set {
constexpr uint8_t kVersion2 = 2;
constexpr uint8_t kVersion3 = 3;
constexpr uint8_t kVersion4 = 4;
constexpr uint8_t kVersion5 = 5;
constexpr int32_t kSizeV2 = 102;
constexpr int32_t kSizeV3 = 207;
constexpr int32_t kSizeV4 = 227;
constexpr int32_t kSizeV5 = 311;
constexpr int32_t kNameField = 64;
constexpr int32_t kMaxNameLength = kNameField - 1;

constexpr int32_t kVersionAt = 0;
constexpr int32_t kWorkingAt = 1;
constexpr int32_t kHeadAt = 21;
constexpr int32_t kStagedAt = 41;
constexpr int32_t kMergeFlagAt = 61;
constexpr int32_t kMergeCommitAt = 62;
constexpr int32_t kConflictsAt = 82;
constexpr int32_t kRebaseStateAt = 102;
constexpr int32_t kRebaseCommit1At = 103;
constexpr int32_t kRebaseCommit2At = 123;
constexpr int32_t kRebaseName1At = 143;
constexpr int32_t kViolationsV4At = 207;
constexpr int32_t kRebaseName2At = 227;
constexpr int32_t kViolationsV5At = 291;

// Rebase state bits the storage layer looks at; the rest belong to the rebase procedures.
constexpr uint8_t kRebaseMirrorToDefault = 0x01;  // saves mirror the working set to the second branch
constexpr uint8_t kRebaseMetadataMoved = 0x02;    // the metadata was put on the second branch
}  // namespace working_set

// A branch's working state as stored in its working set. The names are owned sqlite3_malloc
// strings (null when empty) when the state came from a load; a caller storing a state keeps
// ownership of what it passes.
struct BranchState {
  ProllyHash working;
  ProllyHash head;
  ProllyHash staged;
  ProllyHash mergeCommit;
  ProllyHash conflicts;
  ProllyHash rebaseCommit1;
  ProllyHash rebaseCommit2;
  ProllyHash violations;
  char* rebaseName1;
  char* rebaseName2;
  uint8_t mergeFlag;
  uint8_t rebaseState;
};

// Frees the two names and zeroes the state.
void btreeClearBranchState(BranchState* state);

// A version 5 blob of the state. SQLITE_TOOBIG when a rebase name is 64 bytes or longer.
int btreeFillWorkingSetBlob(uint8_t out[working_set::kSizeV5], const BranchState* state);

// Reads a blob of any version into a cleared state (fields a version lacks stay zero).
// SQLITE_CORRUPT for an empty blob, an unknown version or a size that is not the version's;
// SQLITE_NOMEM when a name cannot be copied (the state is cleared again).
int parseWorkingSetBlob(const uint8_t* blob, int32_t length, BranchState* state);
