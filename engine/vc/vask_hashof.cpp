#include "vc/vask_hashof.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "btree/catalog_blob.h"
#include "btree/prolly_btree.h"
#include "btree/session_commits.h"
#include "objects/hash_text.h"
#include "objects/schema_text.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/schema_entries.h"
#include "vc/session_revision.h"
#include "vc/sql_registration.h"

namespace {

constexpr const char* kHashofTable = "vask_hashof_table";
constexpr const char* kHashofDb = "vask_hashof_db";
constexpr const char* kHashofCatalog = "vask_hashof_catalog";
constexpr const char* kTableNotFound = "vask_hashof_table: table not found";
constexpr const char* kTableNotInCatalog = "vask_hashof_table: table not found in catalog";
constexpr const char* kDbHashFailed = "vask_hashof_db: catalog hash failed";

void resultHash(sqlite3_context* context, const ProllyHash& hash) {
  char text[kHashTextLength + 1];
  vaskmereHashToHex(hash, text);
  sqlite3_result_text(context, text, static_cast<int>(kHashTextLength), SQLITE_TRANSIENT);
}

void resultFunctionError(sqlite3_context* context, const char* function, const char* what) {
  char message[64];
  std::snprintf(message, sizeof message, "%s: %s", function, what);
  sqlite3_result_error(context, message, -1);
}

// A function called outside any transaction resolves names as the store holds them now. False, with
// the error set, when the store could not be read.
bool caughtUp(sqlite3_context* context) {
  const int rc = vaskmereCmdCatchUp(sqlite3_context_db_handle(context));
  if (rc != SQLITE_OK) vaskmereResultErrorCode(context, rc);
  return rc == SQLITE_OK;
}

bool anyNull(int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
  }
  return false;
}

bool isWorkingOrStaged(const char* text) {
  return sqlite3_stricmp(text, "WORKING") == 0 || sqlite3_stricmp(text, "STAGED") == 0;
}

// The catalog a catalog ref names. False when the function's result is already set: NULL for a
// value without text, else the function's error.
bool hashofResolveRefCatalog(sqlite3_context* context, sqlite3* db, sqlite3_value* value, const char* function,
                             ProllyHash* catalog) {
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (text == nullptr) {
    sqlite3_result_null(context);
    return false;
  }
  if (text[0] == '\0') text = "WORKING";
  if (isWorkingOrStaged(text)) {
    if (vaskmereResolveCatalogHashForRef(db, text, catalog) == SQLITE_OK) return true;
    resultFunctionError(context, function, "invalid ref spec");
    return false;
  }
  ProllyHash commit{};
  const int rc = vaskmereResolveRef(db, text, &commit);
  if (rc == SQLITE_OK) {
    if (vaskmereCommitCatalogHash(db, &commit, catalog) == SQLITE_OK) return true;
    resultFunctionError(context, function, "commit load failed");
  } else {
    resultFunctionError(context, function, rc == SQLITE_NOTFOUND ? "invalid ref spec" : "invalid ancestor spec");
  }
  return false;
}

// The hash of an object's canonical CREATE text (the empty text for an object without one).
int canonicalSchemaHash(const VaskmereSchemaEntry& entry, ProllyHash* hash) {
  char* canonical = vaskmereCanonicalizeSchemaSql(entry.sql, entry.name);
  if (canonical == nullptr) return SQLITE_NOMEM;
  prollyHashCompute(canonical, std::strlen(canonical), hash);
  sqlite3_free(canonical);
  return SQLITE_OK;
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

bool schemaEntryLess(const VaskmereSchemaEntry* a, const VaskmereSchemaEntry* b) {
  int c = std::strcmp(orEmpty(a->type), orEmpty(b->type));
  if (c == 0) c = std::strcmp(orEmpty(a->name), orEmpty(b->name));
  if (c == 0) c = std::strcmp(orEmpty(a->tblName), orEmpty(b->tblName));
  return c < 0;
}

// The logical order of catalog entries: the schema table first, then by flags, name, root and
// schema hash; the table number only breaks ties between otherwise equal entries.
int tableEntryLogicalCmp(const TableEntry& a, const TableEntry& b) {
  const bool aSchema = a.tableNumber == 1;
  const bool bSchema = b.tableNumber == 1;
  if (aSchema != bSchema) return aSchema ? -1 : 1;
  if (a.flags != b.flags) return a.flags < b.flags ? -1 : 1;
  int c = std::strcmp(orEmpty(a.name), orEmpty(b.name));
  if (c == 0) c = prollyHashCompare(a.root, b.root);
  if (c == 0) c = prollyHashCompare(a.schemaHash, b.schemaHash);
  if (c != 0) return c;
  if (a.tableNumber != b.tableNumber) return a.tableNumber < b.tableNumber ? -1 : 1;
  return 0;
}

bool tableEntryLess(const TableEntry* a, const TableEntry* b) { return tableEntryLogicalCmp(*a, *b) < 0; }

// Pointers to every element of an array, in a new sqlite3_malloc array (null when out of memory).
template <typename T>
T** pointersTo(T* items, int32_t count) {
  auto** pointers = static_cast<T**>(sqlite3_malloc64(sizeof(T*) * static_cast<uint64_t>(count > 0 ? count : 1)));
  if (pointers == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) pointers[i] = &items[i];
  return pointers;
}

// Hashes a text built by the string builder, which it frees; SQLITE_NOMEM or SQLITE_TOOBIG when
// the text could not be built.
int hashBuiltText(sqlite3_str* text, ProllyHash* hash) {
  const int rc = sqlite3_str_errcode(text);
  const int length = sqlite3_str_length(text);
  char* bytes = sqlite3_str_finish(text);
  if (rc == SQLITE_OK) prollyHashCompute(bytes != nullptr ? bytes : "", static_cast<uint64_t>(length), hash);
  sqlite3_free(bytes);
  return rc;
}

// Every schema object, sorted by type, name and table name, one line each with its canonical text.
int schemaTextHash(VaskmereSchemaEntry* schema, int32_t schemaCount, ProllyHash* hash) {
  VaskmereSchemaEntry** sorted = pointersTo(schema, schemaCount);
  if (sorted == nullptr) return SQLITE_NOMEM;
  std::stable_sort(sorted, sorted + schemaCount, schemaEntryLess);
  sqlite3_str* text = sqlite3_str_new(nullptr);
  int rc = SQLITE_OK;
  for (int32_t i = 0; i < schemaCount && rc == SQLITE_OK; ++i) {
    char* canonical = vaskmereCanonicalizeSchemaSql(sorted[i]->sql, sorted[i]->name);
    if (canonical == nullptr) {
      rc = SQLITE_NOMEM;
      break;
    }
    sqlite3_str_appendf(text, "%s|%s|%s|%s\n", orEmpty(sorted[i]->type), orEmpty(sorted[i]->name),
                        orEmpty(sorted[i]->tblName), canonical);
    sqlite3_free(canonical);
    rc = sqlite3_str_errcode(text);
  }
  sqlite3_free(sorted);
  if (rc != SQLITE_OK) {
    sqlite3_free(sqlite3_str_finish(text));
    return rc;
  }
  return hashBuiltText(text, hash);
}

// Gives the entries numbers that follow their logical order (the schema table keeps 1), then hashes
// one line per entry in that order.
int logicalEntriesHash(TableEntry* entries, int32_t count, ProllyHash* hash) {
  TableEntry** sorted = pointersTo(entries, count);
  if (sorted == nullptr) return SQLITE_NOMEM;
  std::sort(sorted, sorted + count, tableEntryLess);
  uint32_t next = 2;
  for (int32_t i = 0; i < count; ++i) {
    if (sorted[i]->tableNumber != 1) sorted[i]->tableNumber = next++;
  }
  // Renumbering keeps the order: ties on everything else were broken by the old numbers, and the
  // new ones ascend along the sorted order.
  sqlite3_str* text = sqlite3_str_new(nullptr);
  for (int32_t i = 0; i < count; ++i) {
    char root[kHashTextLength + 1];
    char schemaHash[kHashTextLength + 1];
    vaskmereHashToHex(sorted[i]->root, root);
    vaskmereHashToHex(sorted[i]->schemaHash, schemaHash);
    sqlite3_str_appendf(text, "%u|%u|%s|%s|%s\n", sorted[i]->tableNumber, static_cast<unsigned>(sorted[i]->flags), root,
                        schemaHash, orEmpty(sorted[i]->name));
  }
  sqlite3_free(sorted);
  return hashBuiltText(text, hash);
}

// The hash of vask_hashof_db over a loaded catalog and its schema rows; the entries are edited.
int logicalCatalogHash(TableEntry* entries, int32_t count, VaskmereSchemaEntry* schema, int32_t schemaCount,
                       ProllyHash* hash) {
  for (int32_t i = 0; i < schemaCount; ++i) {
    if (schema[i].name == nullptr || std::strcmp(orEmpty(schema[i].type), "table") != 0) continue;
    for (int32_t j = 0; j < count; ++j) {
      if (entries[j].name == nullptr || std::strcmp(entries[j].name, schema[i].name) != 0) continue;
      const int rc = canonicalSchemaHash(schema[i], &entries[j].schemaHash);
      if (rc != SQLITE_OK) return rc;
      break;
    }
  }
  // The schema table's root depends on the table numbers its rows carry: its text stands for it.
  ProllyHash schemaText{};
  const int rc = schemaTextHash(schema, schemaCount, &schemaText);
  if (rc != SQLITE_OK) return rc;
  for (int32_t j = 0; j < count; ++j) {
    if (entries[j].tableNumber != 1) continue;
    entries[j].root = schemaText;
    entries[j].schemaHash = schemaText;
    break;
  }
  return logicalEntriesHash(entries, count, hash);
}

// The current tables, pending edits included, stored as a catalog chunk.
bool flushCurrentCatalog(sqlite3_context* context, sqlite3* db, const char* function, ProllyHash* catalog) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p != nullptr && vaskmereFlushBtreeCatalogToHash(p, catalog) == SQLITE_OK) return true;
  resultFunctionError(context, function, "catalog flush failed");
  return false;
}

}  // namespace

void vaskmereHashofFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(context);
  if (!caughtUp(context)) return;
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (text == nullptr) return sqlite3_result_null(context);
  ProllyHash commit{};
  const int rc = vaskmereResolveRef(sqlite3_context_db_handle(context), text, &commit);
  if (rc == SQLITE_OK) return resultHash(context, commit);
  sqlite3_result_error(
      context, rc == SQLITE_NOTFOUND ? "vask_hashof: invalid ref spec" : "vask_hashof: invalid ancestor spec", -1);
}

void vaskmereHashofTableFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(context);
  if (!caughtUp(context)) return;
  sqlite3* db = sqlite3_context_db_handle(context);
  const char* table = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (table == nullptr || table[0] == '\0') return sqlite3_result_error(context, kTableNotFound, -1);
  ProllyHash catalog{};
  if (argc == 1 && !flushCurrentCatalog(context, db, kHashofTable, &catalog)) return;
  if (argc == 2 && !hashofResolveRefCatalog(context, db, argv[1], kHashofTable, &catalog)) return;
  ProllyHash parts[2] = {};  // the root hash, then the schema hash
  int rc = vaskmereLoadTableRootByName(db, &catalog, table, &parts[0], nullptr, &parts[1]);
  if (rc == SQLITE_OK && mainProllyBtree(db) == nullptr) rc = SQLITE_ERROR;
  VaskmereSchemaEntry entry{};
  int found = 0;
  if (rc == SQLITE_OK) rc = loadSchemaEntryFromCatalog(db, &catalog, table, &entry, &found);
  if (rc == SQLITE_OK && found) {
    // The stored schema hash follows the text as it was written; the canonical text does not.
    rc = canonicalSchemaHash(entry, &parts[1]) == SQLITE_OK ? SQLITE_OK : SQLITE_ERROR;
  }
  clearSchemaEntry(&entry);
  if (rc != SQLITE_OK) {
    return sqlite3_result_error(context, rc == SQLITE_NOTFOUND ? kTableNotFound : kTableNotInCatalog, -1);
  }
  ProllyHash hash{};
  prollyHashCompute(parts, sizeof parts, &hash);
  resultHash(context, hash);
}

void vaskmereHashofDbFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(context);
  if (!caughtUp(context)) return;
  sqlite3* db = sqlite3_context_db_handle(context);
  ProllyHash catalog{};
  if (argc == 0 && !flushCurrentCatalog(context, db, kHashofDb, &catalog)) return;
  if (argc == 1 && !hashofResolveRefCatalog(context, db, argv[0], kHashofDb, &catalog)) return;
  TableEntry* entries = nullptr;
  int32_t count = 0;
  VaskmereSchemaEntry* schema = nullptr;
  int32_t schemaCount = 0;
  int rc = vaskmereLoadCatalog(db, &catalog, &entries, &count, nullptr);
  if (rc == SQLITE_OK && mainProllyBtree(db) != nullptr) {
    rc = loadSchemaFromCatalog(db, &catalog, &schema, &schemaCount);
  }
  ProllyHash hash{};
  if (rc == SQLITE_OK) rc = logicalCatalogHash(entries, count, schema, schemaCount, &hash);
  freeSchemaEntries(schema, schemaCount);
  vaskmereFreeCatalog(entries, count);
  if (rc != SQLITE_OK) return sqlite3_result_error(context, kDbHashFailed, -1);
  resultHash(context, hash);
}

void vaskmereHashofCatalogFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(context);
  if (!caughtUp(context)) return;
  sqlite3* db = sqlite3_context_db_handle(context);
  ProllyHash catalog{};
  if (argc == 1) {
    if (hashofResolveRefCatalog(context, db, argv[0], kHashofCatalog, &catalog)) resultHash(context, catalog);
    return;
  }
  if (vaskmereResolveCatalogHashForRef(db, "WORKING", &catalog) != SQLITE_OK) {
    return sqlite3_result_error(context, "vask_hashof_catalog: working catalog read failed", -1);
  }
  resultHash(context, catalog);
}

int vaskmereHashofRegister(sqlite3* db) {
  const struct {
    const char* name;
    int argumentCount;
    void (*function)(sqlite3_context*, int, sqlite3_value**);
  } rows[] = {
      {"vask_hashof", 1, vaskmereHashofFunc},         {kHashofTable, 1, vaskmereHashofTableFunc},
      {kHashofTable, 2, vaskmereHashofTableFunc},     {kHashofDb, 0, vaskmereHashofDbFunc},
      {kHashofDb, 1, vaskmereHashofDbFunc},           {kHashofCatalog, 0, vaskmereHashofCatalogFunc},
      {kHashofCatalog, 1, vaskmereHashofCatalogFunc},
  };
  for (const auto& row : rows) {
    const int rc = vaskmereRegisterFunction(db, row.name, row.argumentCount, SQLITE_UTF8, nullptr, row.function);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}
