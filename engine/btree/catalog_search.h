// Search aids of the catalog writer: positions of entries or schema rows sorted by a key (a name,
// a rootpage, a type and name), then by position, so that the first match of a key is the earliest
// item that has it. Built once per step in O(n log n), searched by bisection.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "btree/catalog_blob.h"
#include "btree/sqlite_array.h"

template <typename Key>
struct KeyRef {
  Key key;
  int32_t position;
};

template <typename Key, typename Compare>
class SortedRefs {
 public:
  // Adds every item for which keyOf gives true, then sorts.
  template <typename KeyOf>
  int build(int32_t count, KeyOf keyOf) {
    refs_.truncate(0);
    for (int32_t i = 0; i < count; i++) {
      Key key;
      if (!keyOf(i, &key)) continue;
      int rc = refs_.push({key, i});
      if (rc != SQLITE_OK) return rc;
    }
    std::sort(refs_.begin(), refs_.end(), [](const KeyRef<Key>& a, const KeyRef<Key>& b) {
      int c = Compare{}(a.key, b.key);
      return c != 0 ? c < 0 : a.position < b.position;
    });
    return SQLITE_OK;
  }
  // The refs with this key, earliest position first.
  const KeyRef<Key>* first(const Key& key) const { return match(lowerBound(key), key); }
  const KeyRef<Key>* next(const KeyRef<Key>* ref) const { return match(ref + 1, ref->key); }

 private:
  const KeyRef<Key>* lowerBound(const Key& key) const {
    return std::lower_bound(refs_.begin(), refs_.end(), key,
                            [](const KeyRef<Key>& ref, const Key& k) { return Compare{}(ref.key, k) < 0; });
  }
  const KeyRef<Key>* match(const KeyRef<Key>* ref, const Key& key) const {
    return ref != refs_.end() && Compare{}(ref->key, key) == 0 ? ref : nullptr;
  }
  SqliteArray<KeyRef<Key>> refs_;
};

struct CompareNames {
  int operator()(const char* a, const char* b) const { return std::strcmp(a, b); }
};
struct CompareNumbers {
  int operator()(uint32_t a, uint32_t b) const { return a < b ? -1 : a > b ? 1 : 0; }
};
struct TypeAndName {
  const char* type;
  const char* name;
};
struct CompareTypeAndName {
  int operator()(const TypeAndName& a, const TypeAndName& b) const {
    int c = catalogTextCompare(a.type, b.type);
    return c != 0 ? c : catalogTextCompare(a.name, b.name);
  }
};

// By name (entries, "table" rows), by number (entries, rows by rootpage, metas), by type and name.
using NameRefs = SortedRefs<const char*, CompareNames>;
using NumberRefs = SortedRefs<uint32_t, CompareNumbers>;
using TypeAndNameRefs = SortedRefs<TypeAndName, CompareTypeAndName>;
