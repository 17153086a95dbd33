// Key conditions that the history, as-of and blame tables push into the tree of an INTEGER PRIMARY
// KEY table: an equality or a range, found by their xBestIndex and read from the scan's arguments.
// Each table keeps its own plan bits; the order the range arguments are packed in is shared.
#pragma once

#include <cstdint>

#include "sqlite3.h"

enum class KeyOp { kEq, kGe, kGt, kLe, kLt };

struct KeyBounds {
  int64_t lower = 0;
  int64_t upper = 0;
  bool hasLower = false;
  bool hasUpper = false;
  bool lowerExclusive = false;
  bool upperExclusive = false;
  bool empty = false;  // a NULL argument: the condition holds for no row
};

// Applies one argument: NULL empties the scan; a value whose numeric type is not INTEGER is
// ignored (the SQL engine still tests it); an exclusive bound does not loosen a tighter one given
// before it.
void keyBoundsApply(KeyBounds* bounds, KeyOp op, sqlite3_value* value);

// Whether the key is within the upper bound (true without one).
bool keyBoundsAdmitsUpper(const KeyBounds& bounds, int64_t key);

// The range operators in the order a plan packs their arguments.
inline constexpr int kKeyRangeCount = 4;
inline constexpr KeyOp kKeyRangeOps[kKeyRangeCount] = {KeyOp::kGe, KeyOp::kGt, KeyOp::kLe, KeyOp::kLt};

// A table's plan bit for each range operator, in kKeyRangeOps's order.
using KeyRangeBits = int[kKeyRangeCount];

// The first usable equality and the first usable constraint of each range operator on the key
// column, as a table's xBestIndex meets them (-1: none).
struct KeyConstraints {
  int eq = -1;
  int ranges[kKeyRangeCount] = {-1, -1, -1, -1};

  void note(int constraint, unsigned char op);
  // Packs the ranges found as the arguments after *argument, adding each one's bit to the plan;
  // whether any was packed.
  bool packRanges(sqlite3_index_info* info, const KeyRangeBits& bits, int* argument) const;
};

// Applies the range arguments the plan packed, from argv[*next] on, to the bounds.
void keyBoundsApplyRanges(KeyBounds* bounds, int plan, const KeyRangeBits& bits, sqlite3_value** argv, int argc,
                          int* next);
