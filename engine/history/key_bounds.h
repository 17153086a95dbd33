// Key conditions that the history and as-of tables push into the tree of an INTEGER PRIMARY KEY
// table: an equality or a range, read from the scan's arguments.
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
