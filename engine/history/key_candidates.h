// The values that a stored row's column can hold when an equality or IN condition of the history
// table holds for it, gathered from the scan's arguments so that each version's tree is read at
// those keys only (key_probes.h). The SQL engine still tests every condition on the rows read, so
// the values only have to cover every stored value the condition admits. NULL admits nothing.
// Columns other than the rowid alias are declared without a type, so the comparison converts
// nothing unless the right-hand side has a numeric affinity (which the table cannot see); the
// rowid alias is declared INTEGER, so both sides are compared as numbers where they read as
// numbers. Either way a number may equal stored text that reads as that number: such values narrow
// only key columns of numeric affinity, which never store such text.
#pragma once

#include <cstdint>

#include "btree/sqlite_array.h"
#include "sqlite3.h"

// How the condition compares the column.
enum class KeyCompare {
  kPlain,            // as BINARY, the column without affinity
  kIntegerAffinity,  // as BINARY, the column declared INTEGER (the rowid alias)
  kRowidsOnly,       // the rowid alias under another collation: only rowids can be listed
};

struct KeyCandidates {
  int32_t column = -1;                 // the declared column
  SqliteArray<sqlite3_value*> values;  // owned copies, numbers and UTF-8 texts and blobs
  bool numeric = false;                // some value is compared as a number
  bool rowidsOnly = false;             // the values narrow a version keyed by the column as its rowid only
};

class KeyEqualities {
 public:
  KeyEqualities() = default;
  ~KeyEqualities() { clear(); }
  KeyEqualities(const KeyEqualities&) = delete;
  KeyEqualities& operator=(const KeyEqualities&) = delete;

  void clear();
  // Adds the argument of an equality, or every value of an IN list that the SQL engine hands over
  // at once, on the declared column. SQLITE_OK or SQLITE_NOMEM.
  int add(int32_t column, sqlite3_value* argument, KeyCompare compare);
  // Some condition admits no value: the scan has no rows.
  bool admitsNothing() const;
  bool present() const { return columns_.size() > 0; }
  // The values of the column, or null without a condition on it.
  const KeyCandidates* find(int32_t column) const;

 private:
  int addValue(KeyCandidates* candidates, sqlite3_value* value, bool integerAffinity);
  SqliteArray<KeyCandidates*> columns_;
};
