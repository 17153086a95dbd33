// A list of names the list owns (copies in the SQL engine's allocator), in the order they were
// added; running out of memory is a result code.
#pragma once

#include <cstdint>

#include "btree/prolly_btree.h"
#include "btree/sqlite_array.h"

class OwnedNames {
 public:
  OwnedNames() = default;
  ~OwnedNames() { clear(); }
  OwnedNames(const OwnedNames&) = delete;
  OwnedNames& operator=(const OwnedNames&) = delete;

  // Appends a copy of the name. SQLITE_NOMEM leaves the list as it was.
  int add(const char* name) {
    char* copy = copyOwnedString(name);
    if (copy == nullptr) return SQLITE_NOMEM;
    const int rc = names_.push(copy);
    if (rc != SQLITE_OK) sqlite3_free(copy);
    return rc;
  }
  void clear() {
    for (char* name : names_) sqlite3_free(name);
    names_.truncate(0);
  }
  const char* const* data() const { return names_.begin(); }
  int32_t size() const { return names_.size(); }
  const char* at(int32_t i) const { return names_.begin()[i]; }

 private:
  SqliteArray<char*> names_;
};
