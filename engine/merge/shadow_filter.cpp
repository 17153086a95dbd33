/*
 * Decides whether a merge's whole conflict list comes from data that virtual tables derive, and if
 * so empties the list or keeps it with a refusal. mergeFilterDerivedShadowConflicts passes each
 * conflict table to ownerOf, which cuts a known suffix off the name, looks the owner up in the
 * main schema and classes it by module. One table that is not derived, or whose state cannot be
 * queried, ends the scan with the list untouched. Conflicts are dropped only after the rebuild
 * names are appended, so running out of memory keeps them.
 */
#include "merge/shadow_filter.h"

#include <cstring>

#include "btree/prolly_btree.h"
#include "merge/index_columns.h"

namespace {

// Each suffix has its one underscore at the start, so a name can match at most one of them.
// ownerOf relies on this when it returns from the first match.
constexpr const char* kShadowSuffixes[] = {"_idx",      "_meta",     "_model",    "_config", "_data", "_docsize",
                                           "_segments", "_segdir",   "_stat",     "_node",   "_parent", "_rowid"};

// Yields 1 when every base row's vector is a blob (a NULL fails, an empty table passes) and model
// row 1 holds a non-empty blob. %w doubles double quotes in the owner's name, which keeps it
// inside the quoted identifier.
constexpr const char* kVectorReady =
    "SELECT (SELECT count(*) FROM \"%w_base\"         WHERE typeof(vector)!='blob')=0 AND EXISTS(SELECT 1 FROM "
    "\"%w_model\"             WHERE id=1 AND typeof(val)='blob' AND length(val)>0)";

enum class Owner { kNotDerived, kRebuildable, kNotRebuildable };

bool isModule(const Table* table, const char* module) { return sqlite3_stricmp(table->u.vtab.azArg[0], module) == 0; }

// A declared "content = value" argument with an empty value: a contentless full-text table.
bool isContentless(const Table* table) {
  for (int i = 3; i < table->u.vtab.nArg; i++) {
    const char* arg = table->u.vtab.azArg[i];
    if (arg == nullptr) continue;
    while (*arg == ' ' || *arg == '\t') arg++;
    if (sqlite3_strnicmp(arg, "content", 7) != 0) continue;
    const char* at = arg + 7;
    while (*at == ' ' || *at == '\t') at++;
    // For content_rowid=id the character after the prefix is '_', so that option is skipped here.
    if (*at != '=') continue;
    at++;
    while (*at == ' ' || *at == '\t') at++;
    const size_t rest = std::strlen(at);
    size_t end = rest;
    while (end > 0 && (at[end - 1] == ' ' || at[end - 1] == '\t')) end--;
    // content= trims to length 0 and content='' to 2, both empty; content=docs has length 4 and
    // names a source of rows.
    if (end == 0 || (end == 2 && (std::strncmp(at, "''", 2) == 0 || std::strncmp(at, "\"\"", 2) == 0))) return true;
  }
  return false;
}

// 1 when the vector table's rows and model are ready to rebuild from; 0 when not; -1 when the
// question cannot be asked.
int vectorReady(sqlite3* db, const char* owner) {
  char* sql = sqlite3_mprintf(kVectorReady, owner, owner);
  if (sql == nullptr) return -1;
  sqlite3_stmt* stmt = nullptr;
  int ready = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    ready = sqlite3_column_int(stmt, 0) == 1 ? 1 : 0;
  }
  sqlite3_finalize(stmt);
  sqlite3_free(sql);
  return ready;
}

// Which virtual table derives the conflict table, and whether it can be rebuilt. *ownerLength is
// the length of the owner's name within the conflict table's name.
Owner ownerOf(sqlite3* db, const ConflictTable& conflicts, char* owner, bool* unknown) {
  *unknown = false;
  // Must come before any use of the name or the buffer: for a null name the caller allocates a
  // single byte.
  if (conflicts.objectCount > 0 || conflicts.rowCount == 0 || conflicts.name == nullptr) return Owner::kNotDerived;
  const size_t nameLength = std::strlen(conflicts.name);
  for (const char* suffix : kShadowSuffixes) {
    const size_t suffixLength = std::strlen(suffix);
    // In docs_data the name has 9 characters and the suffix 5, so the owner is the first 4, docs.
    // A name that is only the suffix would leave an empty owner.
    if (nameLength <= suffixLength || std::strcmp(conflicts.name + nameLength - suffixLength, suffix) != 0) continue;
    std::memcpy(owner, conflicts.name, nameLength - suffixLength);
    owner[nameLength - suffixLength] = '\0';
    Table* table = sqlite3FindTable(db, owner, "main");
    // An ordinary table may end in _data too, so the suffix counts only when the owner is a
    // virtual table that claims this name.
    if (table == nullptr || !IsVirtual(table) || table->u.vtab.nArg < 1 ||
        !sqlite3IsShadowTableOf(db, table, conflicts.name)) {
      return Owner::kNotDerived;
    }
    if (isModule(table, "fts5") || isModule(table, "fts4") || isModule(table, "fts3")) {
      return isContentless(table) ? Owner::kNotRebuildable : Owner::kRebuildable;
    }
    // An R-tree's rows live in its shadow tables alone, so there is no other data to rebuild from.
    if (isModule(table, "rtree") || isModule(table, "rtree_i32")) return Owner::kNotRebuildable;
    if (isModule(table, "vec1")) {
      const int ready = vectorReady(db, owner);
      // A failed query also returns kNotRebuildable, so the caller has to test unknown first or it
      // would refuse the merge.
      if (ready < 0) *unknown = true;
      return ready == 1 ? Owner::kRebuildable : Owner::kNotRebuildable;
    }
    return Owner::kNotDerived;
  }
  return Owner::kNotDerived;
}

bool listed(char** names, int32_t count, const char* name) {
  for (int32_t i = 0; i < count; i++) {
    if (std::strcmp(names[i], name) == 0) return true;
  }
  return false;
}

}  // namespace

const char* mergeMainVirtualTableModule(sqlite3* db, const char* name) {
  sqlite3_mutex_enter(db->mutex);
  const Table* table = sqlite3FindTable(db, name, "main");
  const char* module = table != nullptr && IsVirtual(table) && table->u.vtab.nArg >= 1 ? table->u.vtab.azArg[0] : nullptr;
  sqlite3_mutex_leave(db->mutex);
  return module;
}

int mergeFilterDerivedShadowConflicts(sqlite3* db, ConflictTable** tables, int32_t* tableCount, int32_t* conflictCount,
                                      char*** rebuildNames, int32_t* rebuildCount, char** message) {
  int32_t ownerCount = 0;
  char** owners = nullptr;
  int rc = SQLITE_OK;
  char* refusedOwner = nullptr;
  bool allDerived = *tableCount > 0;
  for (int32_t i = 0; allDerived && rc == SQLITE_OK && i < *tableCount; i++) {
    const ConflictTable& conflicts = (*tables)[i];
    char* owner = static_cast<char*>(sqlite3_malloc64(conflicts.name != nullptr ? std::strlen(conflicts.name) + 1 : 1));
    if (owner == nullptr) {
      rc = SQLITE_NOMEM;
      break;
    }
    bool unknown = false;
    const Owner kind = ownerOf(db, conflicts, owner, &unknown);
    if (kind == Owner::kNotDerived || unknown) {
      allDerived = false;
      sqlite3_free(owner);
      break;
    }
    // The first such owner is kept for the message and its buffer moves to refusedOwner. Later
    // ones fall through into owners, which the refusal branch never reads and the end frees.
    if (kind == Owner::kNotRebuildable && refusedOwner == nullptr) {
      refusedOwner = owner;
      continue;
    }
    if (listed(owners, ownerCount, owner)) {
      sqlite3_free(owner);
      continue;
    }
    auto* grown = static_cast<char**>(
        sqlite3_realloc64(static_cast<void*>(owners), sizeof(char*) * (static_cast<uint64_t>(ownerCount) + 1)));
    if (grown == nullptr) {
      sqlite3_free(owner);
      rc = SQLITE_NOMEM;
      break;
    }
    owners = grown;
    owners[ownerCount++] = owner;
  }
  // A refusal still returns SQLITE_OK; it shows in the conflicts left in the list and in the
  // message.
  if (rc == SQLITE_OK && allDerived && refusedOwner != nullptr) {
    if (message != nullptr && *message == nullptr) {
      *message = sqlite3_mprintf(
          "cannot merge: '%s' indexes data that cannot be rebuilt from the merged rows, and both sides changed it. "
          "Merge on one branch, or drop and recreate '%s' after merging",
          refusedOwner, refusedOwner);
      if (*message == nullptr) rc = SQLITE_NOMEM;
    }
  } else if (rc == SQLITE_OK && allDerived) {
    for (int32_t i = 0; rc == SQLITE_OK && rebuildNames != nullptr && i < ownerCount; i++) {
      rc = mergeAppendReindexName(rebuildNames, rebuildCount, owners[i]);
    }
    if (rc == SQLITE_OK) {
      freeConflictTables(*tables, *tableCount);
      *tables = nullptr;
      *tableCount = 0;
      *conflictCount = 0;
    }
  }
  sqlite3_free(refusedOwner);
  for (int32_t i = 0; i < ownerCount; i++) sqlite3_free(owners[i]);
  sqlite3_free(static_cast<void*>(owners));
  return rc;
}
