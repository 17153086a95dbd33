// The keys at which one stored version of a table is read when the history table's equality and
// IN conditions cover its key: integer keys of a table keyed by its rowid alias, or, for a table
// stored in key order, sort-key prefixes (prolly/sort_key.h) made of the encoded values of the
// key's leading columns, every combination of their values. Sorted by their bytes and without
// duplicates, so that the rows come in key order and each once.
#pragma once

#include <cstdint>

#include "btree/sqlite_array.h"
#include "history/key_candidates.h"
#include "history/version_key.h"
#include "sqlite3.h"

struct KeyProbe {
  int32_t offset;  // into the bytes
  int32_t length;
};

struct KeyProbes {
  bool active = false;  // the version is read at these keys only (maybe none)
  bool intKeys = false;
  SqliteArray<int64_t> ints;
  SqliteArray<KeyProbe> prefixes;
  SqliteArray<uint8_t> bytes;

  int32_t count() const { return intKeys ? ints.size() : prefixes.size(); }
  const uint8_t* prefix(int32_t i) const { return bytes.begin() + prefixes[i].offset; }
};

// Builds the keys of the version from the conditions: inactive (the whole version is read) when
// no condition covers the rowid alias or the leading key column in a way the keys can express.
// SQLITE_OK, SQLITE_NOMEM, SQLITE_TOOBIG.
int keyProbesBuild(sqlite3* db, const KeyEqualities& equalities, const VersionKey& key, bool intKeys,
                   KeyProbes* probes);
