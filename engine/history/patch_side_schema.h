// One side of a table the patch compares: its CREATE text run in a private database (never on the
// caller's connection: the text comes from a commit), the columns it defines and each column's
// primary-key position.
#pragma once

#include <cstdint>

#include "vc/column_info.h"
#include "vc/private_schema.h"
#include "vc/schema_entries.h"

class PatchSideSchema {
 public:
  PatchSideSchema() = default;
  ~PatchSideSchema() {
    vaskmereFreeColInfo(&columns_);
    sqlite3_free(keyPositions_);
  }
  PatchSideSchema(const PatchSideSchema&) = delete;
  PatchSideSchema& operator=(const PatchSideSchema&) = delete;

  // Runs the entry's CREATE text and reads its columns. `keyed` tells that the versioned file keeps
  // the rows by their primary key (any table whose key is not the rowid), which the private database,
  // an ordinary one, keeps only for WITHOUT ROWID tables: the key's shape then comes from its
  // primary-key index. SQLITE_NOTFOUND for an entry without SQL text; SQLITE_CORRUPT for a text the
  // private database refuses (not exactly one CREATE TABLE, or one that would reach outside it);
  // SQLITE_NOMEM; the column listing's error.
  int load(const VaskmereSchemaEntry& entry, bool keyed);

  // Whether a schema entry was loaded; an absent side has no columns.
  bool present() const { return loaded_; }
  const VaskmereColInfo& columns() const { return columns_; }
  int32_t count() const { return columns_.count; }
  const char* name(int32_t column) const { return columns_.names[column]; }
  // 0 outside the key, else the column's place in the primary key (1 first).
  int32_t keyPosition(int32_t column) const { return column < keyCount_ ? keyPositions_[column] : 0; }
  // Whether any column belongs to a declared primary key.
  bool hasKeyColumns() const;
  // The column of that exact name, or -1.
  int32_t find(const char* name) const;
  // The private database holding the table.
  sqlite3* db() const { return schema_.db(); }

 private:
  int readKeyShape(const char* table);

  VaskmerePrivateSchema schema_;
  VaskmereColInfo columns_ = kEmptyColInfo;
  int32_t* keyPositions_ = nullptr;
  int32_t keyCount_ = 0;
  bool loaded_ = false;
};
