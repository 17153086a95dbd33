/*
 * Collects, per column, the values an equality or IN condition allows, as owned sqlite3_value
 * copies. add allocates one KeyCandidates for a column and fills it through addValue, from a
 * single argument or from a list. An entry belongs to columns_ from the moment it is pushed, so a
 * later failure leaves it there for clear or the destructor to free.
 */
#include "history/key_candidates.h"

#include <new>

namespace {

void freeCandidates(KeyCandidates* candidates) {
  for (sqlite3_value* value : candidates->values) sqlite3_value_free(value);
  // The object was built by placement new in sqlite3_malloc memory, so its destructor is run by
  // hand before the block is freed.
  candidates->~KeyCandidates();
  sqlite3_free(candidates);
}

// Keeps the copy, or frees it when it cannot be kept.
int keep(KeyCandidates* candidates, sqlite3_value* copy) {
  if (copy == nullptr) return SQLITE_NOMEM;
  const int rc = candidates->values.push(copy);
  if (rc != SQLITE_OK) sqlite3_value_free(copy);
  return rc;
}

}  // namespace

void KeyEqualities::clear() {
  for (KeyCandidates* candidates : columns_) freeCandidates(candidates);
  columns_.truncate(0);
}

bool KeyEqualities::admitsNothing() const {
  for (const KeyCandidates* candidates : columns_) {
    if (candidates->values.size() == 0) return true;
  }
  return false;
}

const KeyCandidates* KeyEqualities::find(int32_t column) const {
  for (const KeyCandidates* candidates : columns_) {
    if (candidates->column == column) return candidates;
  }
  return nullptr;
}

int KeyEqualities::addValue(KeyCandidates* candidates, sqlite3_value* value, bool integerAffinity) {
  const int type = sqlite3_value_type(value);
  // NULL equals nothing, so it is left out; a condition with nothing but NULL ends up with zero
  // values, which admitsNothing reports.
  if (type == SQLITE_NULL) return SQLITE_OK;
  sqlite3_value* copy = sqlite3_value_dup(value);
  if (copy == nullptr) return SQLITE_NOMEM;
  // Asking the copy for its text converts it to UTF-8 now, so a failed conversion shows here and
  // not later.
  if (type == SQLITE_TEXT && sqlite3_value_text(copy) == nullptr) {
    sqlite3_value_free(copy);
    return SQLITE_NOMEM;
  }
  // Under the alias's affinity a text that reads as a number is compared as that number.
  const int compared = integerAffinity ? sqlite3_value_numeric_type(copy) : type;
  if (compared == SQLITE_INTEGER || compared == SQLITE_FLOAT) candidates->numeric = true;
  return keep(candidates, copy);
}

int KeyEqualities::add(int32_t column, sqlite3_value* argument, KeyCompare compare) {
  // A second condition on the column narrows no further than the first; the SQL engine tests both.
  if (find(column) != nullptr) return SQLITE_OK;
  void* memory = sqlite3_malloc(sizeof(KeyCandidates));
  if (memory == nullptr) return SQLITE_NOMEM;
  auto* candidates = new (memory) KeyCandidates();
  candidates->column = column;
  candidates->rowidsOnly = compare == KeyCompare::kRowidsOnly;
  const bool integerAffinity = compare != KeyCompare::kPlain;
  int rc = columns_.push(candidates);
  if (rc != SQLITE_OK) {
    freeCandidates(candidates);
    return rc;
  }
  sqlite3_value* value = nullptr;
  int step = sqlite3_vtab_in_first(argument, &value);
  // Another result code means the argument is not a list, so it is taken as one plain value.
  if (step != SQLITE_OK && step != SQLITE_DONE) return addValue(candidates, argument, integerAffinity);
  for (; step == SQLITE_OK && rc == SQLITE_OK; step = sqlite3_vtab_in_next(argument, &value)) {
    rc = addValue(candidates, value, integerAffinity);
  }
  if (rc != SQLITE_OK) return rc;
  return step == SQLITE_DONE ? SQLITE_OK : step;
}
