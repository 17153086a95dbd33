// A versioned btree built by hand over a chunk store in memory, on a connection whose own main
// database is an ordinary one: enough to drive the btree operations without opening a versioned
// file through SQL.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "btree/prolly_btree_slots.h"
#include "store_fixture.h"

class BtreeFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A second btree handle on the same store, closed by the fixture.
  ProllyBtree* openSecondHandle();

  // A cursor on the table; the fixture frees its memory after the btree is closed.
  ProllyBtCursor* openCursor(ProllyBtree* p, uint32_t table, bool write = false, KeyInfo* keyInfo = nullptr);

  // Pending inserts of integer keys [from, to) with small values through a write cursor.
  void insertRows(uint32_t table, int64_t from, int64_t to);

  // Flushes the table's pending edits into its tree.
  void flushTable(uint32_t table);

  void beginWrite(ProllyBtree* p) { p->txnState = prolly::kTxnWrite; }

  Btree* handle() { return &bt->base; }

  sqlite3* db = nullptr;
  ProllyStore* store = nullptr;
  ProllyBtree* bt = nullptr;
  ProllyBtree* second = nullptr;
  std::vector<void*> cursorMemory;
};

// A new btree handle on the store with table 1 and the next table number 2, as opening leaves it.
ProllyBtree* newBtreeHandle(sqlite3* db, ProllyStore* store);

// A store over a fresh chunk store in memory.
ProllyStore* newMemoryStore();

// The schema hash a catalog keeps for a table or an index: the hash of its canonical SQL.
ProllyHash schemaHashOf(const std::string& sql, const std::string& name);

// A table of notes and an index on it, the schema the catalog tests store.
inline const std::string kNotesSql = "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)";
inline const std::string kIndexSql = "CREATE INDEX notes_by_body ON notes(body)";

