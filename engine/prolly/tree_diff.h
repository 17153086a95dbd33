// The diff of two prolly trees: one change per key that was added, deleted or modified between a
// from tree and a to tree, in ascending key order.
//
// The walk pairs the children of two internal nodes of one level by position. Children with equal
// hashes are identical subtrees and are skipped unread; children with equal keys but different
// hashes cover the same key range and are walked as a pair. Where the node boundaries stop lining
// up (an insert or delete moved one), the children are paired again at the next key that ends a
// child on both sides, and only the span in between is merged entry by entry through two cursors,
// from the last key both walks agreed on to that key. Content-defined boundaries come back into
// line within a node or two of an edit, so the cost follows the size of the change, not the size of
// the trees.
//
// Values compare as records (prolly/value_equality.h): re-encoding a field is no change.
#pragma once

#include <cstdint>

#include "prolly/cache.h"
#include "prolly/chunk_store_services.h"
#include "prolly/cursor.h"
#include "prolly/node.h"

namespace prolly {
constexpr uint8_t kDiffAdded = 1;     // key only in the to tree
constexpr uint8_t kDiffDeleted = 2;   // key only in the from tree
constexpr uint8_t kDiffModified = 3;  // key in both, values differ
}  // namespace prolly

// One change; its bytes belong to the iterator and stay valid until the next step or close.
struct ProllyDiffChange {
  uint8_t kind;
  uint8_t isIntKey;  // bit 0 of the key flags of the side the key was taken from
  const uint8_t* pKey;
  int32_t nKey;
  int64_t intKey;  // when isIntKey, else 0
  const uint8_t* pOld;  // deleted and modified changes; null when empty
  int32_t nOld;
  const uint8_t* pNew;  // added and modified changes; null when empty
  int32_t nNew;
};

// A pair of internal nodes of one level being walked child by child. Each node is held in the
// cache while the frame lives (its entry), or, when the cache holds only part of it, read into a
// buffer of the frame's own.
struct ProllyDiffFrame {
  ProllyHash fromHash;
  ProllyHash toHash;
  ProllyNode fromNode;
  ProllyNode toNode;
  ProllyCacheEntry* pFromEntry;
  ProllyCacheEntry* pToEntry;
  uint8_t* pFromBuf;
  uint8_t* pToBuf;
  int32_t iFrom;
  int32_t iTo;
};

struct ProllyDiffIter {
  ChunkStore* pStore;
  ProllyCache* pCache;  // used by the range cursors
  uint8_t keyFlags;     // how range bounds are read: the from tree's flags
  uint8_t fromFlags;
  uint8_t toFlags;
  uint8_t keyKindsDiffer;
  ProllyCursor* pFromCursor;
  ProllyCursor* pToCursor;
  uint8_t rangeActive;
  const uint8_t* pRangeEnd;  // the range's last key (in a frame's node), or null: to the end
  int32_t nRangeEnd;
  // The key of a step toward it (prollyDiffIterStepToward), null for an ordinary step; `paused`
  // tells that the walk stopped before a pair of children whose keys all lie above it.
  const uint8_t* pToward;
  int32_t nToward;
  uint8_t paused;
  ProllyDiffFrame* aFrame;
  int32_t nFrame;
  int32_t nFrameAlloc;
  uint8_t eof;
  int32_t rc;  // the first error; every later step returns it
  ProllyDiffChange change;
  uint8_t* pKeyCopy;
  int32_t nKeyCopy;
  uint8_t* pOldCopy;
  int32_t nOldCopy;
  uint8_t* pNewCopy;
  int32_t nNewCopy;
};

// Zeroes the iterator and starts the walk. An error is returned and ends the iterator.
int prollyDiffIterOpen(ProllyDiffIter* iter, ChunkStore* store, ProllyCache* cache, const ProllyHash* fromRoot,
                       const ProllyHash* toRoot, uint8_t fromFlags, uint8_t toFlags);

// SQLITE_ROW with *change set, SQLITE_DONE at the end, or an error, which every later step repeats.
int prollyDiffIterStep(ProllyDiffIter* iter, ProllyDiffChange** change);

// A step for a caller that wants only the changes at a key it names, and names ever larger keys
// (a merge into one side asks the other side's diff about its own changed keys): a pair of aligned
// children whose keys all lie below the key is passed over unread, and before a pair whose keys all
// lie above it the walk stops with SQLITE_OK and no change; a later step toward a larger key goes
// on from there. Changes of a leaf pair already open are handed out whatever their keys. Otherwise
// as prollyDiffIterStep.
int prollyDiffIterStepToward(ProllyDiffIter* iter, const uint8_t* key, int32_t nKey, ProllyDiffChange** change);

// Frees everything; safe after the end and after an error.
void prollyDiffIterClose(ProllyDiffIter* iter);

// The two ways a walk starts, for callers that set up a zeroed iterator themselves. A pair of equal
// (or two empty) hashes adds nothing; internal nodes of one level become a frame; anything else a
// range over both whole subtrees.
int diffIterDescendPair(ProllyDiffIter* iter, const ProllyHash* fromHash, const ProllyHash* toHash);
// Opens the range cursors on the two roots, at their first entries, or, with a bound node, strictly
// after that node's key at boundIndex.
int diffIterActivateRange(ProllyDiffIter* iter, const ProllyHash* fromRoot, const ProllyHash* toRoot,
                          const ProllyNode* boundNode, int boundIndex);

namespace prolly {
// Positions the cursor on its first entry, or, with a bound key, on the first entry strictly after
// it (at its end when there is none).
int cursorStartAfter(ProllyCursor* cur, const uint8_t* boundKey, int32_t boundLength);
}  // namespace prolly

// The value equality of the cursor merge: the two cursors sit on entries with equal keys.
int diffValuesEqual(const ProllyCursor* fromCursor, const ProllyCursor* toCursor, int* equal);
