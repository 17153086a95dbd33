// How far a cursor reads ahead: only as far as its own steps have shown the access to be
// sequential. Reading ahead costs a read, a buffer and a hash per leaf; for a seek, a point lookup
// or a range over one or two leaves none of that is used, so those read just the nodes on their
// paths. Once a cursor has stepped forward past two leaf boundaries without being placed elsewhere,
// each leaf it reaches that is not cached is read together with the leaves after it: 2 at first and
// twice as many at every read-ahead after that, up to kReadAheadChildren, as a file system grows the
// read-ahead behind a sequential reader. A full scan thus still reads nearly all its leaves in
// windows of kReadAheadChildren.
#pragma once

#include <algorithm>
#include <cstdint>

#include "prolly/node_io.h"

struct ReadAheadWindow {
  uint8_t crossings;  // leaf boundaries crossed forward since the cursor was placed, up to kSequentialCrossings
  uint8_t leaves;     // what the next read-ahead takes; 0 before the first
};

namespace prolly {

// A range over one or two leaves crosses at most one boundary.
constexpr uint8_t kSequentialCrossings = 2;
constexpr int32_t kFirstReadAheadLeaves = 2;
static_assert(kReadAheadChildren <= UINT8_MAX);

// The cursor was placed anew (first, last, a seek into another leaf): nothing is known of its path.
inline void readAheadRestart(ReadAheadWindow* window) { *window = ReadAheadWindow{}; }

// A forward step left one leaf for the next.
inline void readAheadCrossed(ReadAheadWindow* window) {
  if (window->crossings < kSequentialCrossings) ++window->crossings;
}

// The leaf a forward step reached is not cached: how many leaves to read together from it on, or 0
// to read it alone.
inline int32_t readAheadLeavesOnMiss(ReadAheadWindow* window) {
  if (window->crossings < kSequentialCrossings) return 0;
  const int32_t leaves = window->leaves == 0 ? kFirstReadAheadLeaves : window->leaves;
  window->leaves = static_cast<uint8_t>(std::min(leaves * 2, kReadAheadChildren));
  return leaves;
}

}  // namespace prolly
