/*
 * Builds three stored catalogs of one database, merges the rows of a single table across them and
 * carries the outcome back to the open connection. base must come first, because sides returns to
 * the catalog it stored. mergeTable reads all three hashes and fills a TableMerge, which install
 * and recordConflicts then consume. Catalog entries are borrowed from LoadedCatalog objects and
 * are valid only while those live.
 */
#include "merge_fixture.h"

#include <cstring>

#include "btree/catalog_blob.h"
#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/raw_row_edit.h"
#include "btree/session.h"
#include "merge/conflicts_store.h"

// EXPECT is used because gtest's ASSERT cannot appear in a constructor, so after a failed load the
// test continues.
LoadedCatalog::LoadedCatalog(sqlite3* db, const ProllyHash& hash) {
  EXPECT_EQ(vaskmereLoadCatalog(db, &hash, &owned_, &count, nullptr), SQLITE_OK);
  entries = owned_;
}

LoadedCatalog::~LoadedCatalog() { vaskmereFreeCatalog(owned_, count); }

const TableEntry* LoadedCatalog::named(const std::string& name) const {
  // Entries may have no name; the null check must come first, since comparing a std::string with a
  // null pointer is undefined.
  for (int32_t i = 0; i < count; i++) {
    if (entries[i].name != nullptr && name == entries[i].name) return &entries[i];
  }
  return nullptr;
}

const TableEntry* LoadedCatalog::numbered(uint32_t number) const {
  for (int32_t i = 0; i < count; i++) {
    if (entries[i].tableNumber == number) return &entries[i];
  }
  return nullptr;
}

void MergeFixture::base(const std::string& sql) {
  db->exec(sql);
  ancestor = db->workingCatalog();
}

void MergeFixture::switchTo(const ProllyHash& catalog) {
  ASSERT_EQ(vaskmereSwitchCatalog(db->get(), &catalog), SQLITE_OK);
}

// Theirs' SQL runs without a switch because base has just left the tables at the ancestor. Calling
// sides twice would build the second theirs on top of ours' unless switchTo(ancestor) comes
// between.
void MergeFixture::sides(const std::string& oursSql, const std::string& theirsSql) {
  db->exec(theirsSql);
  theirs = db->workingCatalog();
  switchTo(ancestor);
  db->exec(oursSql);
  ours = db->workingCatalog();
}

void MergeFixture::mergeTable(const std::string& table, TableMerge* result) {
  sqlite3* c = db->get();
  LoadedCatalog a(c, ancestor), o(c, ours), t(c, theirs);
  // The extra slot means data() points at real storage even when ours' catalog is empty.
  std::vector<TableEntry> merged(static_cast<size_t>(o.count) + 1);
  int32_t mergedCount = 0;
  MergePass1Context ctx{};
  ctx.db = c;
  ctx.ancestorCatalog = a.entries;
  ctx.ancestorCount = a.count;
  ctx.oursCatalog = o.entries;
  ctx.oursCount = o.count;
  ctx.theirsCatalog = t.entries;
  ctx.theirsCount = t.count;
  ctx.mergedCatalog = merged.data();
  ctx.mergedCount = &mergedCount;
  ctx.conflictTables = &result->conflicts;
  ctx.conflictTableCount = &result->conflictTableCount;
  ctx.conflictTotal = &result->conflictTotal;
  const TableEntry* oursEntry = o.named(table);
  const TableEntry* ancestorEntry = a.named(table);
  const TableEntry* theirsEntry = t.named(table);
  ASSERT_TRUE(oursEntry != nullptr && ancestorEntry != nullptr && theirsEntry != nullptr);
  // The live schema must be read before the step looks tables up.
  db->exec("SELECT count(*) FROM sqlite_master");
  result->rc = mergePass1MergeTableData(&ctx, table.c_str(), table.c_str(), *oursEntry, *ancestorEntry,
                                        theirsEntry->root, 0, 0, kMergeSchemaNone, *theirsEntry);
  if (result->rc == SQLITE_OK) {
    EXPECT_EQ(mergedCount, 1);
    result->merged = merged[0];
    result->merged.name = nullptr;  // owned by the loaded catalog
  }
  // The copy and the free also run when the step failed. With no roots the range is empty, and
  // sqlite3_free accepts null.
  result->indexRoots.assign(ctx.indexRoots, ctx.indexRoots + ctx.indexRootCount);
  sqlite3_free(ctx.indexRoots);
}

void MergeFixture::install(const TableMerge& result) {
  sqlite3* c = db->get();
  ASSERT_EQ(vaskmereEnsureWriteTxnAndSavepoints(c), SQLITE_OK);
  ProllyBtree* p = mainProllyBtree(c);
  // A failing ASSERT leaves only this lambda, so the remaining roots are still put.
  auto put = [&](uint32_t number, const ProllyHash& root) {
    TableEntry* entry = findTable(p, number);
    ASSERT_NE(entry, nullptr);
    // Pending edits are flushed and open cursors invalidated before the root is replaced, so that
    // neither still works from the old tree.
    ASSERT_EQ(flushPendingForTable(p, p->pStore, entry, 1), SQLITE_OK);
    invalidateCursors(p->pStore, number, SQLITE_ABORT);
    entry->root = root;
  };
  put(result.merged.tableNumber, result.merged.root);
  for (const MergeIndexRootUpdate& update : result.indexRoots) put(update.tableNumber, update.root);
}

void MergeFixture::recordConflicts(const TableMerge& result) {
  sqlite3* c = db->get();
  ProllyHash hash{};
  // Serializing comes first because it yields the hash that the session's merge state then refers
  // to; the working set is saved last, with that state in it.
  ASSERT_EQ(vaskmereSerializeConflicts(vaskmereConflictsChunkStore(c), result.conflicts, result.conflictTableCount,
                                       &hash),
            SQLITE_OK);
  ASSERT_EQ(vaskmereEnsureWriteTxnAndSavepoints(c), SQLITE_OK);
  ASSERT_EQ(vaskmereSetSessionMergeState(c, 1, &theirs, &hash), SQLITE_OK);
  ASSERT_EQ(vaskmereSaveWorkingSetWithHash(c, nullptr), SQLITE_OK);
}

std::map<uint32_t, std::string> rootsOf(sqlite3* db, const ProllyHash& catalog) {
  LoadedCatalog loaded(db, catalog);
  std::map<uint32_t, std::string> roots;
  for (int32_t i = 0; i < loaded.count; i++) roots[loaded.entries[i].tableNumber] = hexOf(loaded.entries[i].root);
  return roots;
}
