/*
 * Pairs a table of an old catalog with the same table under a new name in a new one. The mate
 * search tries candidates from the other catalog: each must pass the content test, by equal roots
 * or by a matching schema plus a shared key, and then the contest test, which looks for a second
 * table with the same rows. Any doubt ends in no mate, so callers see a drop and an add instead of
 * a wrong rename.
 */
#include "vc/rename_detection.h"

#include <cstring>

#include "btree/prolly_btree.h"
#include "chunkstore/hashing/blake3_oneshot.h"
#include "objects/schema_text.h"
#include "prolly/cursor.h"

namespace {

// Numbers below 2 are left out: number 1 is the schema table, which is not a table a user can
// rename.
bool namedTableRoot(const TableEntry& entry) { return entry.tableNumber >= 2 && entry.name != nullptr; }

bool sameRoot(const TableEntry& a, const TableEntry& b) { return a.root == b.root; }

// Whether some entry of the old catalog is `renamed` under another name: same number and root.
bool explainedAsRename(const TableEntry* oldEntries, int32_t oldCount, const TableEntry& renamed) {
  for (int32_t i = 0; i < oldCount; ++i) {
    const TableEntry& old = oldEntries[i];
    // The number has to match as well as the root, because equal roots alone only show equal
    // content. Old number 5 "a" and new number 5 "b" with one root count as a rename; an old entry
    // without a name counts too.
    if (old.tableNumber == renamed.tableNumber && sameRoot(old, renamed) &&
        (old.name == nullptr || std::strcmp(old.name, renamed.name) != 0)) {
      return true;
    }
  }
  return false;
}

}  // namespace

int statusSchemaHashMatchesRename(const uint8_t schemaHash[20], const char* createSql, const char* oldName) {
  // Only the hash of the old definition is at hand, so its text is rebuilt and hashed. For "CREATE
  // TABLE b(x)" and old name a, the tail is "(x)" and the first text tried is "CREATE TABLE a(x)".
  // An old text spelled otherwise, say with a space before the parenthesis, does not match.
  const char* tail = createSql != nullptr ? std::strchr(createSql, '(') : nullptr;
  if (tail == nullptr || oldName == nullptr) return 0;
  static const char* const kForms[] = {"CREATE TABLE %w%s", "CREATE TABLE \"%w\"%s", "CREATE TABLE `%w`%s",
                                       "CREATE TABLE [%w]%s"};
  for (const char* form : kForms) {
    char* text = sqlite3_mprintf(form, oldName, tail);
    if (text == nullptr) return 0;
    uint8_t hash[kProllyHashSize];
    blake3_hash_oneshot(text, std::strlen(text), hash, sizeof hash);
    sqlite3_free(text);
    if (std::memcmp(hash, schemaHash, sizeof hash) == 0) return 1;
  }
  return 0;
}

int statusRootsShareAnyKey(sqlite3* db, const TableEntry* oldEntry, const TableEntry* newEntry) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr || prollyHashIsEmpty(&oldEntry->root) || prollyHashIsEmpty(&newEntry->root)) return 0;
  ChunkStore* store = &p->pStore->chunkStore;
  ProllyCursor oldCursor;
  ProllyCursor newCursor;
  prollyCursorInit(&oldCursor, store, &p->pStore->cache, &oldEntry->root, oldEntry->flags, 0);
  prollyCursorInit(&newCursor, store, &p->pStore->cache, &newEntry->root, newEntry->flags, 0);
  int empty = 1;
  int shared = 0;
  // A failed or empty start leaves shared at 0 and still reaches the closing calls below.
  if (prollyCursorFirst(&oldCursor, &empty) == SQLITE_OK && !empty && oldCursor.state == prolly::kCursorOnEntry) {
    int cmp = -1;
    int rc = SQLITE_OK;
    // Integer-key tables are sought by number, the others by the raw key bytes in the leaf the old
    // cursor stands on.
    if (oldEntry->flags & prolly::kTableIntKey) {
      rc = prollyCursorSeekInt(&newCursor, prollyCursorIntKey(&oldCursor), &cmp);
    } else {
      const ProllyNode* leaf = prolly::cursorLeaf(&oldCursor);
      const int at = oldCursor.levels[oldCursor.depth].index;
      rc = prollyCursorSeekBlob(&newCursor, prolly::nodeKey(leaf, at), prolly::nodeKeyLength(leaf, at), &cmp);
    }
    // A seek may stop on a neighbouring entry, so standing on an entry is not enough: cmp must be
    // 0 for the key itself to be present.
    shared = rc == SQLITE_OK && newCursor.state == prolly::kCursorOnEntry && cmp == 0 ? 1 : 0;
  }
  prollyCursorClose(&oldCursor);
  prollyCursorClose(&newCursor);
  return shared;
}

int isRenamePairContent(sqlite3* db, const StatusCatalogIndex* oldIndex, const StatusCatalogIndex* newIndex,
                        const TableEntry* oldEntry, const TableEntry* newEntry) {
  if (oldEntry->name == nullptr || newEntry->name == nullptr || std::strcmp(oldEntry->name, newEntry->name) == 0) {
    return 0;
  }
  // If "a" seems to have become "b" but the old catalog already had a "b", or the new one still
  // has an "a", both tables exist in their own right and this is no rename.
  if (statusCatalogFindByName(oldIndex, newEntry->name) != nullptr ||
      statusCatalogFindByName(newIndex, oldEntry->name) != nullptr) {
    return 0;
  }
  // Equal non-empty roots settle it without reading a schema. Two empty roots prove nothing, since
  // any two empty tables share them, so those go on to the definition test.
  if (!prollyHashIsEmpty(&oldEntry->root) && sameRoot(*oldEntry, *newEntry)) return 1;
  char* sql = nullptr;
  if (vaskmereLoadLiveSchemaSql(db, "table", nullptr, newEntry->name, newEntry->name, &sql) != SQLITE_OK) return 0;
  const int schemaMatches = statusSchemaHashMatchesRename(oldEntry->schemaHash.bytes, sql, oldEntry->name);
  sqlite3_free(sql);
  if (!schemaMatches) return 0;
  if (prollyHashIsEmpty(&oldEntry->root) && prollyHashIsEmpty(&newEntry->root)) return 1;
  return statusRootsShareAnyKey(db, oldEntry, newEntry);
}

int renameMateIsContested(const TableEntry* oldEntries, int32_t oldCount, const TableEntry* newEntries,
                          int32_t newCount, const TableEntry* oldEntry, const TableEntry* newEntry) {
  if (newCount == 0 || prollyHashIsEmpty(&oldEntry->root)) return 0;
  for (int32_t i = 0; i < newCount; ++i) {
    const TableEntry& other = newEntries[i];
    if (&other == newEntry || !namedTableRoot(other) || !sameRoot(other, *oldEntry)) continue;
    // A table that still bears the old name is the old table itself and not a rival for the
    // rename.
    if (oldEntry->name != nullptr && std::strcmp(other.name, oldEntry->name) == 0) continue;
    // Suppose old "t1" has number 5 and root R, and new "t2" (5) and "t3" (6) both have root R.
    // For the pair t1 and t2, t3 finds no old entry with number 6 and root R, so the pair is
    // contested.
    if (oldCount == 0 || !explainedAsRename(oldEntries, oldCount, other)) return 1;
  }
  return 0;
}

int vaskmereCatalogRenameMate(sqlite3* db, const TableEntry* oldEntries, int32_t oldCount, const TableEntry* newEntries,
                              int32_t newCount, const TableEntry* entry, int direction, const TableEntry** mate) {
  *mate = nullptr;
  if (!namedTableRoot(*entry)) return SQLITE_OK;
  StatusCatalogIndex oldIndex;
  StatusCatalogIndex newIndex;
  int rc = statusInitPairIndexes(&oldIndex, &newIndex, oldEntries, oldCount, newEntries, newCount);
  if (rc != SQLITE_OK) return rc;
  const bool entryIsNew = direction == 0;
  const StatusCatalogIndex& other = entryIsNew ? oldIndex : newIndex;
  // The candidate against the entry, taken in old, new order.
  enum class Pair { kNone, kRename, kContested };
  auto test = [&](const TableEntry* candidate) {
    const TableEntry* oldEntry = entryIsNew ? candidate : entry;
    const TableEntry* newEntry = entryIsNew ? entry : candidate;
    if (!isRenamePairContent(db, &oldIndex, &newIndex, oldEntry, newEntry)) return Pair::kNone;
    return renameMateIsContested(oldEntries, oldCount, newEntries, newCount, oldEntry, newEntry) ? Pair::kContested
                                                                                                 : Pair::kRename;
  };
  const TableEntry* sameNumber = statusCatalogFindByNumber(&other, entry->tableNumber);
  // The entry with the same number is the strongest candidate and is tried alone first. If its
  // content passes, it decides the matter: when it is contested the mate stays null and no other
  // candidate is tried.
  const Pair first = sameNumber != nullptr ? test(sameNumber) : Pair::kNone;
  if (first != Pair::kNone) {
    if (first == Pair::kRename) *mate = sameNumber;
  } else {
    const TableEntry* found = nullptr;
    Pair foundPair = Pair::kNone;
    int passing = 0;
    // Stops at the second passing candidate, because two already make the answer ambiguous.
    // Contested candidates count as passing too, so one of them next to a clear rename also leaves
    // the mate null.
    for (int32_t i = 0; i < other.count && passing < 2; ++i) {
      const TableEntry* candidate = &other.entries[i];
      if (!namedTableRoot(*candidate)) continue;
      const Pair pair = test(candidate);
      if (pair == Pair::kNone) continue;
      ++passing;
      found = candidate;
      foundPair = pair;
    }
    if (passing == 1 && foundPair == Pair::kRename) *mate = found;
  }
  statusCatalogIndexFree(&oldIndex);
  statusCatalogIndexFree(&newIndex);
  return SQLITE_OK;
}
