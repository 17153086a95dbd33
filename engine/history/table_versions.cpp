/*
 * Caches on the virtual table object itself what was read about the versions of one table, so that
 * later statements through that object find it in memory. The state hangs off the table's `kept`
 * pointer, is made by the first call that needs it and is released through `freeKept`. Columns and
 * keys collect in lists searched by schema hash, while the commit, the catalog entry and the
 * revision text have one slot apiece that a different request overwrites. A read can go from a
 * revision or commit to a catalog, from there to the table's schema hash, then to the columns, and
 * from the columns to the key.
 */
#include "history/table_versions.h"

#include <cstring>
#include <new>

#include "btree/session_commits.h"
#include "btree/sqlite_array.h"
#include "history/catalog_table.h"
#include "vc/schema_entries.h"

namespace {

// The lists hold pointers rather than the structures, so an address handed to a caller stays good
// when a list grows. A single slot counts only while its flag is set or, for the revision, while
// the text is not null.
struct TableVersions {
  SqliteArray<VaskmereSideCols*> sides;  // each loaded or live; owned
  SqliteArray<VersionKey*> keys;         // by schema hash; owned
  bool hasCommit = false;
  ProllyHash commit{};
  ProllyHash commitCatalog{};
  bool hasEntry = false;
  ProllyHash catalog{};
  int entryResult = SQLITE_OK;  // SQLITE_OK or SQLITE_NOTFOUND
  ProllyHash root{};
  uint8_t flags = 0;
  ProllyHash schema{};
  char* revision = nullptr;  // owned; the text last resolved, with its stamp and catalog
  RevisionStamp revisionStamp{};
  ProllyHash revisionCatalog{};
};

// The state was built by placement new in sqlite3_malloc memory, so it is taken down in two
// halves: the destructor by hand, then sqlite3_free. The elements go first, while the lists that
// point to them still exist.
void freeVersions(void* kept) {
  auto* versions = static_cast<TableVersions*>(kept);
  for (VaskmereSideCols* side : versions->sides) {
    vaskmereSideColsClear(side);
    sqlite3_free(side);
  }
  for (VersionKey* key : versions->keys) {
    versionKeyClear(key);
    sqlite3_free(key);
  }
  sqlite3_free(versions->revision);
  versions->~TableVersions();
  sqlite3_free(versions);
}

// Null means out of memory and leaves the table without state, so a later call tries again. The
// allocated memory is raw, which is why the constructor has to run in place before a flag or list
// is read.
TableVersions* versionsOf(VaskmerePerTableVtab* table) {
  if (table->kept == nullptr) {
    void* memory = sqlite3_malloc(sizeof(TableVersions));
    if (memory == nullptr) return nullptr;
    table->kept = new (memory) TableVersions();
    table->freeKept = freeVersions;
  }
  return static_cast<TableVersions*>(table->kept);
}

}  // namespace

int tableVersionColumns(VaskmerePerTableVtab* table, const ProllyHash& catalog, const ProllyHash& schema, bool required,
                        const VaskmereSideCols** side) {
  *side = nullptr;
  TableVersions* versions = versionsOf(table);
  if (versions == nullptr) return SQLITE_NOMEM;
  // The hash alone decides a match; `catalog` and `required` matter for a load, not for a version
  // already held.
  for (const VaskmereSideCols* known : versions->sides) {
    if (known->schemaHash == schema) {
      *side = known;
      return SQLITE_OK;
    }
  }
  auto* loaded = static_cast<VaskmereSideCols*>(sqlite3_malloc(sizeof(VaskmereSideCols)));
  if (loaded == nullptr) return SQLITE_NOMEM;
  *loaded = VaskmereSideCols{};
  loaded->columns = kEmptyColInfo;
  int rc =
      vaskmereSideColsLoad(table->vtab.db, &catalog, &schema, table->table, &table->columns, required ? 1 : 0, loaded);
  // Only a version that was recognised is remembered; the others ask again.
  if (rc == SQLITE_OK && (loaded->loaded || loaded->live)) {
    rc = versions->sides.push(loaded);
    if (rc == SQLITE_OK) {
      *side = loaded;
      return SQLITE_OK;
    }
  }
  // Reached with SQLITE_OK and a null *side for a version that was not recognised, and also after
  // a loader error or a failed push. In each case nothing else holds `loaded`.
  vaskmereSideColsClear(loaded);
  sqlite3_free(loaded);
  return rc;
}

namespace {

// The key as the version's definition gives it.
int loadVersionKey(VaskmerePerTableVtab* table, const ProllyHash& catalog, const VaskmereSideCols& side,
                   VersionKey* key) {
  sqlite3* db = table->vtab.db;
  if (side.live) return versionKeyOfTable(sqlite3FindTable(db, table->table, "main"), table->columns, key);
  VaskmereSchemaEntry entry{};
  int found = 0;
  int rc = loadSchemaEntryFromCatalog(db, &catalog, table->table, &entry, &found);
  // No entry, or one without SQL, leaves the key empty with SQLITE_OK, and tableVersionKey then
  // remembers that empty key like any other.
  if (rc == SQLITE_OK && found && entry.sql != nullptr) {
    rc = versionKeyOfCreateText(entry.sql, table->table, table->columns, key);
  }
  clearSchemaEntry(&entry);
  return rc;
}

}  // namespace

int tableVersionKey(VaskmerePerTableVtab* table, const ProllyHash& catalog, const VaskmereSideCols* side,
                    const VersionKey** key) {
  // Static, so the pointer outlives the call; it is also what *key holds on the error returns.
  static const VersionKey kNoKey{};
  *key = &kNoKey;
  if (side == nullptr) return SQLITE_OK;
  TableVersions* versions = versionsOf(table);
  if (versions == nullptr) return SQLITE_NOMEM;
  for (const VersionKey* known : versions->keys) {
    if (known->schema == side->schemaHash) {
      *key = known;
      return SQLITE_OK;
    }
  }
  auto* loaded = static_cast<VersionKey*>(sqlite3_malloc(sizeof(VersionKey)));
  if (loaded == nullptr) return SQLITE_NOMEM;
  *loaded = VersionKey{};
  loaded->schema = side->schemaHash;
  int rc = loadVersionKey(table, catalog, *side, loaded);
  if (rc == SQLITE_OK) rc = versions->keys.push(loaded);
  if (rc != SQLITE_OK) {
    versionKeyClear(loaded);
    sqlite3_free(loaded);
    return rc;
  }
  *key = loaded;
  return SQLITE_OK;
}

int tableVersionCommitCatalog(VaskmerePerTableVtab* table, const ProllyHash& commit, ProllyHash* catalog) {
  TableVersions* versions = versionsOf(table);
  if (versions == nullptr) return SQLITE_NOMEM;
  if (!versions->hasCommit || versions->commit != commit) {
    VaskmereCommit loaded{};
    const int rc = vaskmereLoadCommit(table->vtab.db, &commit, &loaded);
    vaskmereCommitClear(&loaded);
    if (rc != SQLITE_OK) return rc;
    // The slot is written after a successful load, so a failure leaves the earlier commit paired
    // with its own catalog.
    versions->commit = commit;
    versions->commitCatalog = loaded.catalog;
    versions->hasCommit = true;
  }
  *catalog = versions->commitCatalog;
  return SQLITE_OK;
}

int tableVersionInCatalog(VaskmerePerTableVtab* table, const ProllyHash& catalog, ProllyHash* root, uint8_t* flags,
                          ProllyHash* schema) {
  TableVersions* versions = versionsOf(table);
  if (versions == nullptr) return SQLITE_NOMEM;
  if (!versions->hasEntry || versions->catalog != catalog) {
    // The lookup writes straight into the slot's fields, so the slot is marked empty first.
    // Otherwise a failed lookup could leave the old catalog hash beside replaced values.
    versions->hasEntry = false;
    const int rc = historyTableInCatalog(table->vtab.db, catalog, table->table, &versions->root, &versions->flags,
                                         &versions->schema);
    // Absence is a lasting answer too: SQLITE_NOTFOUND is stored and returned again for the same
    // catalog, while other errors are not kept.
    if (rc != SQLITE_OK && rc != SQLITE_NOTFOUND) return rc;
    versions->catalog = catalog;
    versions->entryResult = rc;
    versions->hasEntry = true;
  }
  *root = versions->root;
  *flags = versions->flags;
  *schema = versions->schema;
  return versions->entryResult;
}

RevisionStamp revisionStampOf(const ProllyBtree* p) {
  const ChunkStore& store = p->pStore->chunkStore;
  return RevisionStamp{store.rootHash, p->session.head, store.fileEnd, store.pending.count, store.reloadCount};
}

bool tableVersionRecallRevision(VaskmerePerTableVtab* table, const char* revision, const RevisionStamp& stamp,
                                ProllyHash* catalog) {
  const TableVersions* versions = versionsOf(table);
  // Running out of memory is reported as a miss, like a different text or a changed stamp.
  if (versions == nullptr || versions->revision == nullptr || std::strcmp(versions->revision, revision) != 0 ||
      !(versions->revisionStamp == stamp)) {
    return false;
  }
  *catalog = versions->revisionCatalog;
  return true;
}

int tableVersionRememberRevision(VaskmerePerTableVtab* table, const char* revision, const RevisionStamp& stamp,
                                 const ProllyHash& catalog) {
  TableVersions* versions = versionsOf(table);
  // The copy is made before the old text is released, so a failed allocation leaves the earlier
  // text, stamp and catalog intact.
  char* text = sqlite3_mprintf("%s", revision);
  if (versions == nullptr || text == nullptr) {
    sqlite3_free(text);
    return SQLITE_NOMEM;
  }
  sqlite3_free(versions->revision);
  versions->revision = text;
  versions->revisionStamp = stamp;
  versions->revisionCatalog = catalog;
  return SQLITE_OK;
}
