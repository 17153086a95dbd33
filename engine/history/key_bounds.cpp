/*
 * Turns key conditions into one integer range in two stages that must agree on order. While
 * planning, note records constraint indexes and packRanges hands out argument slots and plan bits;
 * when the scan starts, keyBoundsApplyRanges walks the same operators and bits to take the
 * arguments back. kRangeConstraintOps has to stay parallel to kKeyRangeOps, because both are
 * indexed by r.
 */
#include "history/key_bounds.h"

namespace {

constexpr unsigned char kRangeConstraintOps[kKeyRangeCount] = {SQLITE_INDEX_CONSTRAINT_GE, SQLITE_INDEX_CONSTRAINT_GT,
                                                              SQLITE_INDEX_CONSTRAINT_LE, SQLITE_INDEX_CONSTRAINT_LT};

}  // namespace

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
      // With lower 5 already set, > 3 changes nothing, while > 5 keeps 5 and makes it exclusive.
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

void KeyConstraints::note(int constraint, unsigned char op) {
  if (op == SQLITE_INDEX_CONSTRAINT_EQ && eq < 0) eq = constraint;
  for (int r = 0; r < kKeyRangeCount; ++r) {
    if (op == kRangeConstraintOps[r] && ranges[r] < 0) ranges[r] = constraint;
  }
}

bool KeyConstraints::packRanges(sqlite3_index_info* info, const KeyRangeBits& bits, int* argument) const {
  bool packed = false;
  for (int r = 0; r < kKeyRangeCount; ++r) {
    if (ranges[r] < 0) continue;
    // argvIndex counts from 1 and *argument holds the slots already used: starting from 1, a >=
    // and a < get slots 2 and 3.
    info->aConstraintUsage[ranges[r]].argvIndex = ++*argument;
    info->idxNum |= bits[r];
    packed = true;
  }
  return packed;
}

void keyBoundsApplyRanges(KeyBounds* bounds, int plan, const KeyRangeBits& bits, sqlite3_value** argv, int argc,
                          int* next) {
  for (int r = 0; r < kKeyRangeCount; ++r) {
    if ((plan & bits[r]) && *next < argc) keyBoundsApply(bounds, kKeyRangeOps[r], argv[(*next)++]);
  }
}
