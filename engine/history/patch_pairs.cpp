/*
 * Matches the tables of two revisions so that each pair describes a table kept, renamed, added or
 * dropped. PatchRevision::load reads the catalog and the schema rows under one catalog hash;
 * patchBuildTables then pairs by name, falls back to isRename, and lists the leftovers of the from
 * side as dropped. A missing side is held as null pointers. The pairs point into both revisions,
 * which must outlive them. patchTableUnchanged later tells whether a pair needs no work.
 */
#include "history/patch_pairs.h"

#include <cstdlib>
#include <cstring>

#include "btree/catalog_blob.h"
#include "btree/prolly_btree.h"
#include "history/patch_create_text.h"
#include "prolly/cursor.h"

namespace {

bool takesPart(const TableEntry& entry) { return entry.tableNumber >= 2 && entry.name != nullptr; }

bool sameText(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

bool nameInCatalog(const CatalogList& catalog, const char* name) {
  for (int32_t i = 0; i < catalog.count; ++i) {
    if (catalog.entries[i].name != nullptr && std::strcmp(catalog.entries[i].name, name) == 0) return true;
  }
  return false;
}

// Whether any key of the from tree is in the to tree; false on any error.
bool treesShareAKey(sqlite3* db, const TableEntry& from, const TableEntry& to) {
  ProllyBtree* btree = mainProllyBtree(db);
  if (btree == nullptr || btree->pStore == nullptr) return false;
  ChunkStore* store = &btree->pStore->chunkStore;
  ProllyCache* cache = &btree->pStore->cache;
  ProllyCursor walk;
  ProllyCursor probe;
  prollyCursorInit(&walk, store, cache, &from.root, from.flags, 0);
  prollyCursorInit(&probe, store, cache, &to.root, to.flags, 0);
  // The caller has checked that both trees have equal flags, so the key kind of the from tree
  // holds for the probe as well.
  const bool integerKeys = (from.flags & prolly::kTableIntKey) != 0;
  int empty = 1;
  bool shared = false;
  int rc = prollyCursorFirst(&walk, &empty);
  // The walk ends at the first shared key, so its cost is highest when the trees have none: each
  // from key is then looked up once.
  while (rc == SQLITE_OK && empty == 0 && walk.state == prolly::kCursorOnEntry && !shared) {
    int found = 1;
    if (integerKeys) {
      rc = prollyCursorSeekInt(&probe, prollyCursorIntKey(&walk), &found);
    } else {
      const ProllyNode* leaf = prolly::cursorLeaf(&walk);
      const int index = walk.levels[walk.depth].index;
      rc = prollyCursorSeekBlob(&probe, prolly::nodeKey(leaf, index), prolly::nodeKeyLength(leaf, index), &found);
    }
    // found is 0 on an exact match; other values mean the seek landed beside the key or nowhere.
    shared = rc == SQLITE_OK && found == 0;
    if (rc == SQLITE_OK && !shared) rc = prollyCursorNext(&walk);
  }
  prollyCursorClose(&walk);
  prollyCursorClose(&probe);
  return shared;
}

// The definition after the table's name: the text from its first "(".
bool sameBody(const char* a, const char* b) {
  const char* bodyA = a != nullptr ? patchOpenParen(a) : nullptr;
  const char* bodyB = b != nullptr ? patchOpenParen(b) : nullptr;
  return bodyA != nullptr && bodyB != nullptr && std::strcmp(bodyA, bodyB) == 0;
}

bool isRename(sqlite3* db, const PatchRevision& from, const PatchRevision& to, const TableEntry& f, const TableEntry& t,
              const VaskmereSchemaEntry* toSchema) {
  // A name still present in the target catalog belongs to a table that was not renamed away, and a
  // rename has to keep the table number.
  if (nameInCatalog(to.catalog, f.name) || f.tableNumber != t.tableNumber) return false;
  // Equal roots settle it without a look at the definitions, so two empty tables with the same
  // number also pair up here.
  if (f.root == t.root) return true;
  const VaskmereSchemaEntry* fromSchema = patchFindTableSchema(from.schema, f.name);
  // If the rows changed too, the definition must be the same and some key must have survived. The
  // tree walk stands last because it is the costly test.
  return fromSchema != nullptr && sameBody(fromSchema->sql, toSchema->sql) && f.flags == t.flags &&
         !prollyHashIsEmpty(&f.root) && !prollyHashIsEmpty(&t.root) && treesShareAKey(db, f, t);
}

int compareByName(const void* a, const void* b) {
  const auto* left = static_cast<const PatchTablePair*>(a);
  const auto* right = static_cast<const PatchTablePair*>(b);
  // A dropped table has no toName and sorts by its old name; a renamed one sorts by its new name.
  return std::strcmp(left->toName != nullptr ? left->toName : left->fromName,
                     right->toName != nullptr ? right->toName : right->fromName);
}

// Whether every index and trigger of `a` on the table has its twin by name and text in `b`.
bool objectsIn(const SchemaRows& a, const SchemaRows& b, const char* table) {
  for (int32_t i = 0; i < a.count; ++i) {
    const VaskmereSchemaEntry& entry = a.entries[i];
    // Objects without SQL text, such as the indexes SQLite makes itself for UNIQUE constraints,
    // have nothing to compare and are passed over.
    if (entry.sql == nullptr || entry.tblName == nullptr || std::strcmp(entry.tblName, table) != 0) continue;
    if (sqlite3_stricmp(entry.type, "index") != 0 && sqlite3_stricmp(entry.type, "trigger") != 0) continue;
    const VaskmereSchemaEntry* twin = findSchemaEntry(b.entries, b.count, entry.name);
    if (twin == nullptr || !sameText(twin->sql, entry.sql)) return false;
  }
  return true;
}

}  // namespace

int PatchRevision::load(sqlite3* db, const ProllyHash& catalogHash) {
  const int rc = vaskmereLoadCatalog(db, &catalogHash, &catalog.entries, &catalog.count, nullptr);
  return rc != SQLITE_OK ? rc : loadSchemaFromCatalog(db, &catalogHash, &schema.entries, &schema.count);
}

const VaskmereSchemaEntry* patchFindTableSchema(const SchemaRows& schema, const char* name) {
  // A null name fails the loop condition at once, so the lookup gives null without reaching
  // strcmp.
  for (int32_t i = 0; name != nullptr && i < schema.count; ++i) {
    const VaskmereSchemaEntry& entry = schema.entries[i];
    if (std::strcmp(entry.name, name) == 0 && entry.type != nullptr && sqlite3_stricmp(entry.type, "table") == 0 &&
        sqlite3_strnicmp(entry.name, "sqlite_", 7) != 0) {
      return &entry;
    }
  }
  return nullptr;
}

int patchBuildTables(sqlite3* db, const PatchRevision& from, const PatchRevision& to,
                     SqliteArray<PatchTablePair>* pairs) {
  const int32_t fromCount = from.catalog.count;
  // The extra byte keeps the request above zero: sqlite3_malloc64(0) returns null, which would be
  // taken for a lack of memory if the from catalog is empty.
  auto* paired = static_cast<bool*>(sqlite3_malloc64(static_cast<size_t>(fromCount) + 1));
  if (paired == nullptr) return SQLITE_NOMEM;
  std::memset(paired, 0, static_cast<size_t>(fromCount) + 1);
  int rc = SQLITE_OK;
  for (int32_t i = 0; rc == SQLITE_OK && i < to.catalog.count; ++i) {
    const TableEntry& t = to.catalog.entries[i];
    const VaskmereSchemaEntry* toSchema = takesPart(t) ? patchFindTableSchema(to.schema, t.name) : nullptr;
    if (toSchema == nullptr) continue;
    int32_t partner = -1;
    // The same name wins over a rename, and paired keeps a from table from being used twice. If
    // from holds a and to holds b with the same number and root, this loop finds nothing and the
    // next pairs a with b.
    for (int32_t f = 0; partner < 0 && f < fromCount; ++f) {
      const TableEntry& entry = from.catalog.entries[f];
      if (!paired[f] && takesPart(entry) && std::strcmp(entry.name, t.name) == 0) partner = f;
    }
    for (int32_t f = 0; partner < 0 && f < fromCount; ++f) {
      const TableEntry& entry = from.catalog.entries[f];
      if (!paired[f] && takesPart(entry) && isRename(db, from, to, entry, t, toSchema)) partner = f;
    }
    PatchTablePair pair{nullptr, toSchema, nullptr, &t, nullptr, t.name};
    if (partner >= 0) {
      paired[partner] = true;
      pair.fromEntry = &from.catalog.entries[partner];
      pair.fromName = pair.fromEntry->name;
      // This can be null although the catalog entry exists, so code using a pair has to test
      // fromSchema apart from fromEntry.
      pair.fromSchema = patchFindTableSchema(from.schema, pair.fromName);
    }
    rc = pairs->push(pair);
  }
  for (int32_t f = 0; rc == SQLITE_OK && f < fromCount; ++f) {
    const TableEntry& entry = from.catalog.entries[f];
    // What is left had no partner by name or rename, so it is recorded with a null to side.
    if (paired[f] || !takesPart(entry)) continue;
    const VaskmereSchemaEntry* fromSchema = patchFindTableSchema(from.schema, entry.name);
    if (fromSchema != nullptr)
      rc = pairs->push(PatchTablePair{fromSchema, nullptr, &entry, nullptr, entry.name, nullptr});
  }
  sqlite3_free(paired);
  // The size test also keeps (*pairs)[0] from being taken on an empty array. After a failed push
  // the pairs stay unsorted.
  if (rc == SQLITE_OK && pairs->size() > 1) {
    std::qsort(&(*pairs)[0], static_cast<size_t>(pairs->size()), sizeof(PatchTablePair), compareByName);
  }
  return rc;
}

bool patchTableUnchanged(const PatchTablePair& pair, const SchemaRows& from, const SchemaRows& to) {
  // An added or dropped table lacks one schema and counts as changed; the test also guards the
  // names and entries read below.
  if (pair.fromSchema == nullptr || pair.toSchema == nullptr) return false;
  if (std::strcmp(pair.fromName, pair.toName) != 0 || !sameText(pair.fromSchema->sql, pair.toSchema->sql)) return false;
  if (!(pair.fromEntry->root == pair.toEntry->root)) return false;
  // objectsIn looks one way only: an index present just in to is missed by the first call and
  // caught by the second.
  return objectsIn(from, to, pair.toName) && objectsIn(to, from, pair.toName);
}
