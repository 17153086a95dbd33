#include "history/key_bounds.h"

void keyBoundsApply(KeyBounds* bounds, KeyOp op, sqlite3_value* value) {
  if (sqlite3_value_type(value) == SQLITE_NULL) {
    bounds->empty = true;
    return;
  }
  if (sqlite3_value_numeric_type(value) != SQLITE_INTEGER) return;
  const int64_t key = sqlite3_value_int64(value);
  switch (op) {
    case KeyOp::kEq:
    case KeyOp::kGe:
      bounds->lower = key;
      bounds->hasLower = true;
      bounds->lowerExclusive = false;
      break;
    case KeyOp::kGt:
      if (bounds->hasLower && bounds->lower > key) break;
      bounds->lower = key;
      bounds->hasLower = true;
      bounds->lowerExclusive = true;
      break;
    case KeyOp::kLe:
      bounds->upper = key;
      bounds->hasUpper = true;
      bounds->upperExclusive = false;
      break;
    case KeyOp::kLt:
      if (bounds->hasUpper && bounds->upper < key) break;
      bounds->upper = key;
      bounds->hasUpper = true;
      bounds->upperExclusive = true;
      break;
  }
}

bool keyBoundsAdmitsUpper(const KeyBounds& bounds, int64_t key) {
  if (!bounds.hasUpper) return true;
  return bounds.upperExclusive ? key < bounds.upper : key <= bounds.upper;
}
