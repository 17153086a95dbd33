#include "merge/table_data_merge.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "btree/prolly_btree.h"
#include "prolly/tree_merge.h"
#include "vc/private_schema.h"

namespace {

constexpr int32_t kFirstIndexRootCapacity = 4;

// Reads the key from its index, because only the index knows each column's collation and
// direction. The type comes from table_info, and key=1 leaves out the extra columns SQLite stores
// in an index after its key.
constexpr const char* kPrimaryKeyIndexColumns =
    "SELECT x.name, i.type, x.coll, x.desc FROM pragma_index_list(%Q) AS l JOIN pragma_index_xinfo(l.name) AS x "
    "LEFT JOIN pragma_table_info(%Q) AS i ON i.name = x.name WHERE l.origin='pk' AND x.key=1 ORDER BY x.seqno";
constexpr const char* kPrimaryKeyColumns = "SELECT name, type FROM pragma_table_info(%Q) WHERE pk>0 ORDER BY pk";

// The private database may read its one table's key through these pragmas, and nothing else outside.
int allowKeyPragmas(void*, int action, const char* first, const char*, const char*, const char*) {
  if (action == SQLITE_ATTACH || action == SQLITE_DETACH) return SQLITE_DENY;
  if (action != SQLITE_PRAGMA) return SQLITE_OK;
  for (const char* allowed : {"index_list", "index_xinfo", "table_info"}) {
    if (first != nullptr && sqlite3_stricmp(first, allowed) == 0) return SQLITE_OK;
  }
  return SQLITE_DENY;
}

const TableEntry* entryNumbered(const TableEntry* catalog, int32_t count, uint32_t tableNumber) {
  for (int32_t i = 0; i < count; i++) {
    if (catalog[i].tableNumber == tableNumber) return &catalog[i];
  }
  return nullptr;
}

int addIndexRoot(MergePass1Context* ctx, uint32_t tableNumber, const ProllyHash& root) {
  if (ctx->indexRootCount == ctx->indexRootCapacity) {
    // Capacity runs 4, 8, 16: the fifth update finds the array full and doubles it. The check
    // below keeps the size in bytes within INT32_MAX, and a failure leaves the old array in the
    // context.
    const int64_t grown = ctx->indexRootCapacity == 0 ? kFirstIndexRootCapacity : int64_t{ctx->indexRootCapacity} * 2;
    if (grown > INT32_MAX / static_cast<int64_t>(sizeof(MergeIndexRootUpdate))) return SQLITE_NOMEM;
    auto* bigger = static_cast<MergeIndexRootUpdate*>(
        sqlite3_realloc64(ctx->indexRoots, sizeof(MergeIndexRootUpdate) * static_cast<uint64_t>(grown)));
    if (bigger == nullptr) return SQLITE_NOMEM;
    ctx->indexRoots = bigger;
    ctx->indexRootCapacity = static_cast<int32_t>(grown);
  }
  ctx->indexRoots[ctx->indexRootCount++] = MergeIndexRootUpdate{tableNumber, root};
  return SQLITE_OK;
}

// Runs one pragma query of the signature and appends its rows; `withIndexColumns` rows carry the
// collation and direction.
int appendSignatureRows(sqlite3* db, const char* sql, bool withIndexColumns, char** signature, bool* any) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  // rc first takes the step's result and then the append's, so the loop goes on only after a
  // stored row. SQLITE_DONE ends it and is turned into SQLITE_OK below, while real errors pass
  // through.
  while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    auto text = [&](int column) { return reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)); };
    rc = mergePass1AppendSigRow(signature, text(0), text(1), withIndexColumns ? text(2) : nullptr,
                                withIndexColumns ? sqlite3_column_int(stmt, 3) : 0);
    *any = true;
  }
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  sqlite3_finalize(stmt);
  return rc;
}

}  // namespace

void mergePass1FreeIdxInfo(MergeIdxInfo* records, int32_t count) {
  for (int32_t i = 0; records != nullptr && i < count; i++) delete records[i].entries;
  sqlite3_free(records);
}

int mergePass1CollectIdxInfo(MergePass1Context* ctx, const char* tableName, MergeIdxInfo** records, int32_t* count) {
  *records = nullptr;
  *count = 0;
  Table* table = tableName != nullptr ? sqlite3FindTable(ctx->db, tableName, "main") : nullptr;
  if (table == nullptr || table->pIndex == nullptr) return SQLITE_OK;
  int32_t indexes = 0;
  for (Index* index = table->pIndex; index != nullptr; index = index->pNext) indexes++;
  auto* array = static_cast<MergeIdxInfo*>(sqlite3_malloc64(sizeof(MergeIdxInfo) * static_cast<uint64_t>(indexes)));
  if (array == nullptr) return SQLITE_NOMEM;
  int32_t used = 0;
  int rc = SQLITE_OK;
  for (Index* index = table->pIndex; index != nullptr && rc == SQLITE_OK; index = index->pNext) {
    // The primary key of a WITHOUT ROWID table is the table's own tree, which the row merge
    // already covers.
    if (IsPrimaryKeyIndex(index) && !HasRowid(table)) continue;
    const TableEntry* tree = entryNumbered(ctx->oursCatalog, ctx->oursCount, index->tnum);
    if (tree == nullptr) continue;
    // Counted before it is filled, so that a failing builder is freed with the rest. The array is
    // raw memory, and the free function reads entries, which is therefore set, to null at worst,
    // before any exit.
    MergeIdxInfo& record = array[used++];
    record = MergeIdxInfo{};
    record.tableNumber = tree->tableNumber;
    record.root = tree->root;
    record.flags = tree->flags;
    record.entries = new (std::nothrow) VaskmereIndexEntryBuilder();
    rc =
        record.entries == nullptr ? SQLITE_NOMEM : vaskmereIndexEntryBuilderInit(record.entries, ctx->db, table, index);
  }
  if (rc != SQLITE_OK) {
    mergePass1FreeIdxInfo(array, used);
    return rc;
  }
  *records = array;
  *count = used;
  return SQLITE_OK;
}

int mergePass1MergeTableData(MergePass1Context* ctx, const char* tableName, const char* conflictName,
                             const TableEntry& oursEntry, const TableEntry& ancestorEntry, const ProllyHash& theirsRoot,
                             int oursSchemaChanged, int theirsSchemaChanged, int schemaChoice,
                             const TableEntry& theirsEntry) {
  const int rc = mergePass1MergeTableDataInto(ctx, tableName, conflictName, oursEntry, ancestorEntry, theirsRoot,
                                              oursSchemaChanged, theirsSchemaChanged, schemaChoice, theirsEntry,
                                              &ctx->mergedCatalog[*ctx->mergedCount]);
  // The entry counts only once the whole step has succeeded; after a failure the slot may be
  // written but stays beyond the count.
  if (rc == SQLITE_OK) ++*ctx->mergedCount;
  return rc;
}

int mergePass1MergeTableDataInto(MergePass1Context* ctx, const char* tableName, const char* conflictName,
                                 const TableEntry& oursEntry, const TableEntry& ancestorEntry,
                                 const ProllyHash& theirsRoot, int oursSchemaChanged, int theirsSchemaChanged,
                                 int schemaChoice, const TableEntry& theirsEntry, TableEntry* slot) {
  ProllyBtree* p = mainProllyBtree(ctx->db);
  if (p == nullptr || p->pStore == nullptr) return SQLITE_ERROR;
  MergeIdxInfo* indexes = nullptr;
  int32_t indexCount = 0;
  int rc = mergePass1CollectIdxInfo(ctx, tableName, &indexes, &indexCount);
  if (rc != SQLITE_OK) return rc;
  ProllyHash mergedRoot{};
  int merged = 0;
  if (canFastMerge(ctx->db, tableName, !oursSchemaChanged && !theirsSchemaChanged)) {
    rc = prollyThreeWayMergeFast(&p->pStore->chunkStore, &p->pStore->cache, &ancestorEntry.root, &oursEntry.root,
                                 &theirsRoot, oursEntry.flags, &mergedRoot, &merged);
  }
  ConflictRow* conflicts = nullptr;
  int32_t conflictCount = 0;
  // The fast merge may return SQLITE_OK with merged still 0, and the row merge then does the work,
  // as it does when the fast path was not allowed.
  if (rc == SQLITE_OK && !merged) {
    rc = mergeTableRows(ctx->db, ancestorEntry.root, oursEntry.root, theirsRoot, oursEntry.flags, ancestorEntry.flags,
                        theirsEntry.flags, &mergedRoot, &conflictCount, &conflicts, indexes, indexCount, nullptr);
  }
  // Has to run before the records are freed, since the merged roots are stored in them.
  for (int32_t i = 0; rc == SQLITE_OK && i < indexCount; i++) {
    rc = addIndexRoot(ctx, indexes[i].tableNumber, indexes[i].mergedRoot);
  }
  mergePass1FreeIdxInfo(indexes, indexCount);
  if (rc != SQLITE_OK) {
    freeConflictRows(conflicts, conflictCount);
    return rc;
  }
  TableEntry entry = oursEntry;
  entry.root = mergedRoot;
  // Starting from ours' entry, the definition switches to theirs only if it was chosen or if
  // theirs alone changed. When both changed and the choice is ours or none, ours' hash and flags
  // stay; the root is the merged one in every case.
  if (schemaChoice == kMergeSchemaTheirs || (!oursSchemaChanged && theirsSchemaChanged)) {
    entry.schemaHash = theirsEntry.schemaHash;
    entry.flags = theirsEntry.flags;
  }
  *slot = entry;
  // Without conflicts no conflict table is added, so a cleanly merged table does not show up in
  // the list.
  if (conflictCount == 0) {
    sqlite3_free(conflicts);
    return SQLITE_OK;
  }
  *ctx->conflictTotal += conflictCount;
  return appendConflictTable(ctx->conflictTables, ctx->conflictTableCount, conflictName != nullptr ? conflictName : "",
                             conflictCount, conflicts);
}

int mergePass1AppendSigRow(char** signature, const char* name, const char* type, const char* collation, int desc) {
  // With "b INT BINARY ASC" already there, adding a, TEXT, NOCASE and 1 gives "b INT BINARY ASC,a
  // TEXT NOCASE DESC". The old text is an input here, so it is freed only after the new one
  // exists, and it survives a failure.
  char* longer =
      sqlite3_mprintf("%s%s%s %s %s %s", *signature != nullptr ? *signature : "", *signature != nullptr ? "," : "",
                      name != nullptr ? name : "", type != nullptr ? type : "",
                      collation != nullptr ? collation : "BINARY", desc ? "DESC" : "ASC");
  if (longer == nullptr) return SQLITE_NOMEM;
  sqlite3_free(*signature);
  *signature = longer;
  return SQLITE_OK;
}

int mergePass1PkSignature(const char* createSql, const char* tableName, char** signature) {
  *signature = nullptr;
  if (createSql == nullptr || tableName == nullptr) return SQLITE_ERROR;
  sqlite3* db = nullptr;
  int rc = vaskmereOpenPrivateDatabase(&db);
  if (rc == SQLITE_OK) rc = vaskmereRunCommitCreateText(db, createSql, VaskmereCreateKind::kTable, tableName, nullptr);
  // Installed after the CREATE text has run, so from here on it governs the key queries.
  if (rc == SQLITE_OK) rc = sqlite3_set_authorizer(db, allowKeyPragmas, nullptr);
  char* built = nullptr;
  bool any = false;
  char* sql = nullptr;
  if (rc == SQLITE_OK) {
    sql = sqlite3_mprintf(kPrimaryKeyIndexColumns, tableName, tableName);
    rc = sql == nullptr ? SQLITE_NOMEM : appendSignatureRows(db, sql, true, &built, &any);
    sqlite3_free(sql);
  }
  // An INTEGER PRIMARY KEY that is the rowid has no index, so the first query finds nothing. The
  // table's own columns then supply the key: id INTEGER PRIMARY KEY gives "id INTEGER BINARY ASC",
  // with collation and direction filled in by default.
  if (rc == SQLITE_OK && !any) {
    sql = sqlite3_mprintf(kPrimaryKeyColumns, tableName);
    rc = sql == nullptr ? SQLITE_NOMEM : appendSignatureRows(db, sql, false, &built, &any);
    sqlite3_free(sql);
  }
  sqlite3_close_v2(db);
  // A table without a primary key gets an allocated empty text, because null is what a failure
  // leaves in *signature.
  if (rc == SQLITE_OK && built == nullptr) {
    built = static_cast<char*>(sqlite3_malloc(1));
    if (built == nullptr)
      rc = SQLITE_NOMEM;
    else
      built[0] = '\0';
  }
  if (rc != SQLITE_OK) {
    sqlite3_free(built);
    return rc;
  }
  *signature = built;
  return SQLITE_OK;
}
