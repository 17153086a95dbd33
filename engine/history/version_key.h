// The primary key of one stored version of a table as the history table narrows a scan by it:
// which declared column is that version's rowid alias, and, for a table stored in key order (a
// declared or implicit WITHOUT ROWID table), its key columns in key order with the collation,
// sort order and affinity each one is stored under. Columns are matched with the declared ones
// by name, ASCII case ignored, as the version's rows are shown.
#pragma once

#include <cstdint>

#include "chunkstore/hashing/prolly_hash.h"
#include "sqlite3.h"
#include "vc/column_info.h"

struct Table;

// A collation the tree's keys cannot be built under: the field is never narrowed.
constexpr int kVersionKeyUnknownCollation = -1;

struct VersionKeyField {
  int32_t declared;   // the declared column of the same name, or -1
  int32_t collation;  // a sort-key collation kind (prolly/sort_key_field.h) or the unknown one
  bool descending;
  // Numeric column affinity: text that reads as a number is never stored in the column, so a
  // numeric comparison cannot match stored text.
  bool numericAffinity;
};

struct VersionKey {
  ProllyHash schema;                  // the version's schema hash
  int32_t alias = -1;                 // the declared column that is the version's INTEGER PRIMARY KEY, or -1
  int32_t fieldCount = 0;             // key columns of a table stored in key order, else 0
  VersionKeyField* fields = nullptr;  // owned
};

// The key of the table as the schema object describes it, its columns matched with the declared
// ones. SQLITE_OK or SQLITE_NOMEM; a table without key gives the empty key.
int versionKeyOfTable(const Table* table, const VaskmereColInfo& declared, VersionKey* key);

// The key of the version whose definition the CREATE text from a commit gives, read in a private
// database. A text that cannot be read gives the empty key: such a version is scanned in full.
int versionKeyOfCreateText(const char* createSql, const char* tableName, const VaskmereColInfo& declared,
                           VersionKey* key);

// Frees the fields and returns to the empty key.
void versionKeyClear(VersionKey* key);
