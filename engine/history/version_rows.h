// The rows of one stored version of a table, in key order, as the history and as-of tables read
// them: a tree cursor positioned by the key conditions, the current row's key and record, and the
// version's own columns mapped onto the declared ones.
#pragma once

#include <cstdint>

#include "btree/prolly_btree.h"
#include "history/key_bounds.h"
#include "history/key_probes.h"
#include "prolly/cursor.h"
#include "vc/side_columns.h"

struct VersionRows {
  ProllyCursor cursor{};
  bool active = false;  // the cursor stands on the current row
  bool intKeys = false;
  int64_t key = 0;
  // The current row's record: the value in the cursor's leaf, valid while the cursor stands on the
  // row, or `rebuilt`.
  const uint8_t* record = nullptr;
  int32_t length = 0;
  uint8_t* rebuilt = nullptr;  // owned: a record rebuilt from a clustered key
  const VaskmereSideCols* side = nullptr;  // the version's columns (table_versions.h), or null
  int32_t probe = 0;  // the key being read, when the scan reads the version at keys
};

// How the key conditions apply to one scan: the keys to read the version at when they are active;
// otherwise whether to use the bounds at all (the scan passed key arguments and the keys are
// integers) and whether they name one key.
struct KeyScan {
  const KeyBounds* bounds;
  bool useBounds;
  bool equality;
  const KeyProbes* probes = nullptr;
};

// Opens the cursor on the root and stands on the first row the conditions admit. SQLITE_OK with
// *onRow false for an empty tree or no admitted row (the cursor is then released); a positioning
// error, with the cursor released.
int versionRowsOpen(VersionRows* rows, ProllyBtree* p, const ProllyHash& root, uint8_t keyFlags, const KeyScan& scan,
                    bool* onRow);

// Moves to the next admitted row: after the one row of an equality, past the end or past the upper
// bound *onRow is false and the cursor released. A step error releases the cursor.
int versionRowsNext(VersionRows* rows, const KeyScan& scan, bool* onRow);

// Takes the entry under the cursor as the current row: its key, and its value where the leaf holds
// it (no copy: a scan reads each row once), or rebuilt from the key (a row that lives wholly in its
// key) with the version's columns when it has its own, else with the live definition of the table.
int versionRowsTake(VersionRows* rows, sqlite3* db, const char* table);

// The current row's record as the caller's own (sqlite3_free), for a row kept after the cursor
// moves on: null with *length 0 where the row has none; SQLITE_NOMEM.
int versionRowsDetachRecord(VersionRows* rows, uint8_t** record, int32_t* length);

// Releases the cursor, and with it a record that lay in its leaf.
void versionRowsRelease(VersionRows* rows);

// Releases the cursor and drops the record.
void versionRowsClear(VersionRows* rows);

// The declared column's value in the current row: through the version's columns when it has its
// own, NULL for a column that version lacks; the INTEGER PRIMARY KEY from the key.
void versionRowsResult(sqlite3_context* context, const VersionRows& rows, const VaskmereColInfo& declared, int column);
