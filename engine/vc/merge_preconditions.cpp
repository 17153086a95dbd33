/*
 * Decides whether a revert would overwrite local work, restores a branch's working state after an
 * abandoned merge, and quotes names and frees records for schema merges. The revert check goes
 * from cheap to costly: it compares the staged and working hashes with the head's, and only when
 * the working state differs does it load four catalogs and two schemas. It then looks for a table
 * that was changed locally and is also touched by the reverted change.
 */
#include "vc/merge_preconditions.h"

#include <cstring>

#include "btree/branch_state.h"
#include "btree/catalog_blob.h"
#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session_commits.h"
#include "chunkstore/refs/refs_operations.h"
#include "vc/catalog_index.h"
#include "vc/catalog_lists.h"

namespace {

// Plain ASCII ranges, independent of the locale. Bytes of other UTF-8 letters fail both tests, so
// names containing them are quoted.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool mayStandBare(const char* name) {
  const size_t n = std::strlen(name);
  if (n == 0 || !(isAsciiLetter(name[0]) || name[0] == '_')) return false;
  for (size_t i = 1; i < n; ++i) {
    const char c = name[i];
    if (!(isAsciiLetter(c) || isAsciiDigit(c) || c == '_' || c == '$')) return false;
  }
  // A single character skips the keyword lookup, as SQLite has no keyword that short. So order_id
  // stays bare, while order and 2x are quoted.
  return n == 1 || sqlite3_keyword_check(name, static_cast<int>(n)) == 0;
}

void freeTexts(char** texts, int32_t count) {
  if (texts == nullptr) return;
  for (int32_t i = 0; i < count; ++i) sqlite3_free(texts[i]);
  sqlite3_free(texts);
}

// Compares names byte for byte, so letter case matters, and passes over entries without a name.
const TableEntry* findByName(const TableEntry* entries, int32_t count, const char* name) {
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i].name != nullptr && std::strcmp(entries[i].name, name) == 0) return &entries[i];
  }
  return nullptr;
}

// The four catalogs and two schemas the revert check compares, released together.
struct RevertCatalogs {
  // a is the catalog of the reverted commit and b that of its parent, the state the revert goes
  // back to.
  TableEntry* a = nullptr;
  int32_t aCount = 0;
  TableEntry* b = nullptr;
  int32_t bCount = 0;
  TableEntry* working = nullptr;
  int32_t workingCount = 0;
  TableEntry* head = nullptr;
  int32_t headCount = 0;
  VaskmereSchemaEntry* aSchema = nullptr;
  int32_t aSchemaCount = 0;
  VaskmereSchemaEntry* bSchema = nullptr;
  int32_t bSchemaCount = 0;

  // Also runs after a load that stopped halfway, when the members not yet reached are still null
  // with count 0.
  ~RevertCatalogs() {
    vaskmereFreeCatalog(a, aCount);
    vaskmereFreeCatalog(b, bCount);
    vaskmereFreeCatalog(working, workingCount);
    vaskmereFreeCatalog(head, headCount);
    freeSchemaEntries(aSchema, aSchemaCount);
    freeSchemaEntries(bSchema, bSchemaCount);
  }

  bool touches(const char* table) const {
    return revertTouchesTable(a, aCount, b, bCount, aSchema, aSchemaCount, bSchema, bSchemaCount, table);
  }
};

// Stops at the first error. Whatever was loaded by then stays in out, whose destructor releases
// it.
int loadRevertCatalogs(sqlite3* db, const ProllyHash* reverted, const ProllyHash* parent, const ProllyHash& working,
                       const ProllyHash& head, RevertCatalogs* out) {
  int rc = vaskmereLoadCatalog(db, reverted, &out->a, &out->aCount, nullptr);
  if (rc == SQLITE_OK) rc = vaskmereLoadCatalog(db, parent, &out->b, &out->bCount, nullptr);
  if (rc == SQLITE_OK) rc = vaskmereLoadCatalog(db, &working, &out->working, &out->workingCount, nullptr);
  // With an empty head hash the head list stays empty, so each named working table later counts as
  // new.
  if (rc == SQLITE_OK && !prollyHashIsEmpty(&head)) {
    rc = vaskmereLoadCatalog(db, &head, &out->head, &out->headCount, nullptr);
  }
  if (rc == SQLITE_OK) rc = loadSchemaFromCatalog(db, reverted, &out->aSchema, &out->aSchemaCount);
  if (rc == SQLITE_OK) rc = loadSchemaFromCatalog(db, parent, &out->bSchema, &out->bSchemaCount);
  return rc;
}

}  // namespace

void freeSchemaMergeActions(SchemaMergeAction* actions, int32_t count) {
  if (actions == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    SchemaMergeAction& action = actions[i];
    sqlite3_free(action.tableName);
    freeTexts(action.addColumns, action.addColumnCount);
    freeTexts(action.dropColumns, action.dropColumnCount);
    // The count is of names, not pairs: one rename has a count of 2, and both texts are freed.
    freeTexts(action.renameColumns, action.renameColumnCount);
    sqlite3_free(action.newTableName);
  }
  sqlite3_free(actions);
}

char* mergeQuotedIfNeeded(const char* name) {
  // A null name is handled as an empty one, which cannot stand bare and comes back as a pair of
  // double quotes.
  if (name == nullptr) name = "";
  if (mayStandBare(name)) return sqlite3_mprintf("%s", name);
  return sqlite3_mprintf("\"%w\"", name);
}

int applyAbortRefs(sqlite3* db, ChunkStore* store, void* context) {
  const auto* abort = static_cast<const MergeAbortContext*>(context);
  // A store without branches, or a context without one, gives the same result as a branch that is
  // not found.
  if (abort == nullptr || abort->branch == nullptr || store->refs.branchCount == 0) return SQLITE_NOTFOUND;
  ProllyHash tip{};
  if (chunkStoreFindBranch(store, abort->branch, &tip) != SQLITE_OK) return SQLITE_NOTFOUND;
  // The saved working catalog belongs to the expected commit. Writing it after the tip has moved
  // would pair it with a different commit, so the newer state is left alone.
  if (!(tip == *abort->expectedCommit)) return SQLITE_OK;
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || p->pStore == nullptr) return SQLITE_ERROR;
  return btreeWriteWorkingState(store, abort->branch, abort->working, abort->expectedCommit);
}

bool vaskmereTableEntryDiffers(const TableEntry* a, const TableEntry* b) {
  // At least one side is null here, so the pointers are unequal exactly when one entry is present.
  if (a == nullptr || b == nullptr) return a != b;
  return !(a->root == b->root) || !(a->schemaHash == b->schemaHash);
}

bool revertTouchesTable(const TableEntry* aEntries, int32_t aCount, const TableEntry* bEntries, int32_t bCount,
                        const VaskmereSchemaEntry* aSchema, int32_t aSchemaCount, const VaskmereSchemaEntry* bSchema,
                        int32_t bSchemaCount, const char* table) {
  if (table == nullptr) return false;
  const TableEntry* inA = findByName(aEntries, aCount, table);
  const TableEntry* inB = findByName(bEntries, bCount, table);
  // Present on one side only means the change creates or drops the table.
  if ((inA == nullptr) != (inB == nullptr)) return true;
  if (inA != nullptr && vaskmereTableEntryDiffers(inA, inB)) return true;
  // Reached when the entries match or both are absent, so a change to an index definition alone
  // still counts.
  return vaskmereIndexSchemaRowsDifferForTable(aSchema, aSchemaCount, bSchema, bSchemaCount, table) != 0;
}

int vaskmereRevertCheckDirty(sqlite3* db, const ProllyHash* revertedCatalog, const ProllyHash* parentCatalog,
                             int* dirty) {
  *dirty = 0;
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || p->pStore == nullptr) return SQLITE_OK;
  ProllyHash head{};
  int rc = vaskmereGetHeadCatalogHash(db, &head);
  if (rc != SQLITE_OK) return rc;
  const ProllyHash& staged = p->session.work.staged;
  // An empty staged hash is not treated as a difference. Any other staged state that departs from
  // the head refuses the revert, whichever tables it concerns.
  if (!prollyHashIsEmpty(&staged) && !(staged == head)) {
    *dirty = 1;
    return SQLITE_OK;
  }
  ProllyHash working{};
  // The session's current tables have to be flushed to get a hash that can be compared with the
  // head's.
  rc = vaskmereFlushBtreeCatalogToHash(p, &working);
  // When the hashes are equal rc is SQLITE_OK, so this also returns the clean result without
  // loading a catalog.
  if (rc != SQLITE_OK || working == head) return rc;
  RevertCatalogs catalogs;
  rc = loadRevertCatalogs(db, revertedCatalog, parentCatalog, working, head, &catalogs);
  if (rc != SQLITE_OK) return rc;
  StatusCatalogIndex workingIndex{};
  StatusCatalogIndex headIndex{};
  rc = statusInitPairIndexes(&workingIndex, &headIndex, catalogs.working, catalogs.workingCount, catalogs.head,
                             catalogs.headCount);
  if (rc != SQLITE_OK) return rc;
  for (int32_t i = 0; i < catalogs.workingCount && *dirty == 0; ++i) {
    const TableEntry& entry = catalogs.working[i];
    if (entry.name == nullptr) continue;
    const TableEntry* inHead = statusCatalogFindByName(&headIndex, entry.name);
    // A table created locally has no head entry and so differs. Both conditions are needed: a
    // local edit to orders does not block a revert that changes only items.
    if (vaskmereTableEntryDiffers(&entry, inHead) && catalogs.touches(entry.name)) *dirty = 1;
  }
  // Tables dropped locally.
  for (int32_t i = 0; i < catalogs.headCount && *dirty == 0; ++i) {
    const TableEntry& entry = catalogs.head[i];
    // Tables still in the working catalog were compared by the loop above, so only missing ones
    // remain.
    if (entry.name == nullptr || statusCatalogFindByName(&workingIndex, entry.name) != nullptr) continue;
    if (catalogs.touches(entry.name)) *dirty = 1;
  }
  statusCatalogIndexFree(&workingIndex);
  statusCatalogIndexFree(&headIndex);
  return SQLITE_OK;
}
