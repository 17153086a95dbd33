// The three-way diff of a table: two tree diffs (base to ours, base to theirs) walked side by side,
// every changed key handed to a callback once with its base, ours and theirs values and a kind that
// says which side changed it and how. The row merge builds merged rows and conflicts from it.
#pragma once

#include <cstdint>

#include "prolly/cache.h"
#include "prolly/chunk_store_services.h"

namespace prolly {
// Only one side changed the key.
constexpr uint8_t kThreeWayOursAdded = 1;
constexpr uint8_t kThreeWayOursDeleted = 2;
constexpr uint8_t kThreeWayOursModified = 3;
constexpr uint8_t kThreeWayTheirsAdded = 4;
constexpr uint8_t kThreeWayTheirsDeleted = 5;
constexpr uint8_t kThreeWayTheirsModified = 6;
// Both sides changed it.
constexpr uint8_t kThreeWaySameChange = 7;       // to the same result
constexpr uint8_t kThreeWayDifferentChange = 8;  // to different results (also any odd pairing)
constexpr uint8_t kThreeWayModifyDelete = 9;     // one modified it, the other deleted it
}  // namespace prolly

// The pointers belong to the two diffs and stay valid only during the callback.
struct ProllyThreeWayChange {
  uint8_t kind;
  const uint8_t* pKey;
  int32_t nKey;
  int64_t intKey;  // of an integer-key tree, else 0
  const uint8_t* pBase;
  int32_t nBase;
  const uint8_t* pOurs;
  int32_t nOurs;
  const uint8_t* pTheirs;
  int32_t nTheirs;
};

// Returns an SQLite result code; any non-zero code stops the walk and is returned unchanged.
typedef int (*ProllyThreeWayCallback)(void* ctx, const ProllyThreeWayChange* change);

// 0 when both diffs ended; a callback's non-zero code; otherwise the base-to-ours diff's error, or
// failing that the base-to-theirs diff's. When one diff fails, the other's remaining changes are not
// handed out.
int prollyThreeWayDiff(ChunkStore* store, ProllyCache* cache, const ProllyHash* baseRoot, const ProllyHash* oursRoot,
                       const ProllyHash* theirsRoot, uint8_t baseFlags, uint8_t oursFlags, uint8_t theirsFlags,
                       ProllyThreeWayCallback callback, void* ctx);

// As prollyThreeWayDiff for a caller to whom a key only ours changed means nothing (ours already
// holds it, as in a merge into ours): kinds 1 to 3 are left out, and ours' diff reads only the
// subtrees that hold keys theirs changed, so the cost follows theirs' changes, not ours'.
int prollyThreeWayDiffIntoOurs(ChunkStore* store, ProllyCache* cache, const ProllyHash* baseRoot,
                               const ProllyHash* oursRoot, const ProllyHash* theirsRoot, uint8_t baseFlags,
                               uint8_t oursFlags, uint8_t theirsFlags, ProllyThreeWayCallback callback, void* ctx);
