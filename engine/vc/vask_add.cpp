/*
 * Implements the SQL function vask_add, which carries tables from the working catalog into the
 * session's staged catalog. A call parses its words, flushes the live tables to a catalog hash,
 * and then either makes that hash the staged one or edits loaded lists of staged entries name by
 * name, rebuilds the staged schema table and writes the result. Last, the working set is
 * persisted; if that fails, the earlier staged hash is put back. Helpers that take the SQL context
 * set the error on it themselves, so their callers only pass the code on.
 */
#include "vc/vask_add.h"

#include <cstring>

#include "btree/catalog_serializer.h"
#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session.h"
#include "btree/session_commits.h"
#include "btree/sqlite_array.h"
#include "vc/catalog_lists.h"
#include "vc/cmd_args.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/ignore_rules.h"
#include "vc/owned_names.h"
#include "vc/rename_detection.h"
#include "vc/session_revision.h"
#include "vc/sql_registration.h"

extern "C" {
#include "sqliteInt.h"
}

namespace {

constexpr uint32_t kSchemaTable = 1;
constexpr const char* kEverything = ".";
constexpr const char* kStagedCatalog = "STAGED";
constexpr const char* kTableType = "table";
constexpr const char* kVirtualTablePrefix = "CREATE VIRTUAL";

constexpr const char* kNoTablesMessage = "vask_add requires table name or '-A'";
constexpr const char* kFlushMessage = "failed to flush";
constexpr const char* kLoadCatalogMessage = "failed to load staged catalog";
constexpr const char* kLoadSchemaMessage = "failed to load schema for staging";
constexpr const char* kIgnoreConflictMessage = "vask_ignore conflict";

// A null matches nothing, not even another null, so entries without a name are never found or
// removed by name. Case matters.
bool sameName(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// The text of a name argument; null for SQL NULL and ".", which name no table.
const char* nameText(sqlite3_value* value) {
  if (sqlite3_value_type(value) == SQLITE_NULL) return nullptr;
  // The text belongs to the SQL value, so a pointer to it must not be kept beyond the call.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return text == nullptr || std::strcmp(text, kEverything) == 0 ? nullptr : text;
}


// Entry may be const or not, so a read-only list yields a read-only pointer. The pointer goes
// stale once the list is appended to or compacted.
template <typename Entry>
Entry* findNumbered(Entry* list, int32_t count, uint32_t number) {
  for (int32_t i = 0; i < count; i++) {
    if (list[i].tableNumber == number) return &list[i];
  }
  return nullptr;
}

template <typename Entry>
Entry* findNamed(Entry* list, int32_t count, const char* name) {
  for (int32_t i = 0; i < count; i++) {
    if (sameName(list[i].name, name)) return &list[i];
  }
  return nullptr;
}

// Replaces the entry with a copy of `source` (name duplicated).
int replaceEntry(sqlite3_context* context, TableEntry* slot, const TableEntry& source) {
  // The name is duplicated before the slot is touched, so a failed allocation leaves the old entry
  // whole.
  char* name = nullptr;
  if (source.name != nullptr && (name = copyOwnedString(source.name)) == nullptr) {
    return vaskmereResultErrorCode(context, SQLITE_NOMEM);
  }
  sqlite3_free(slot->name);
  *slot = source;
  // The assignment above left the slot pointing at the source's name; its own copy lets both lists
  // free their names independently.
  slot->name = name;
  // The source's pending pointer was copied along with the rest and must not be shared by two
  // entries.
  slot->pending = nullptr;
  return SQLITE_OK;
}

// Replaces the list's entry of that name with a copy of `source`, or appends the copy.
int replaceOrAppendNamed(sqlite3_context* context, CatalogList* list, const char* name, const TableEntry& source) {
  if (TableEntry* slot = findNamed(list->entries, list->count, name)) return replaceEntry(context, slot, source);
  return addAppendTableEntry(context, &list->entries, &list->count, &source);
}

// Removes every entry for which drop(entry) holds.
template <typename Drop>
void removeEntries(CatalogList* list, Drop drop) {
  // Compacts in place and keeps the order: dropping b from a, b, c moves c to slot 1 and leaves a
  // count of 2. Entries shift, so pointers into the list are stale afterwards.
  int32_t kept = 0;
  for (int32_t i = 0; i < list->count; i++) {
    if (drop(list->entries[i])) {
      sqlite3_free(list->entries[i].name);
    } else {
      list->entries[kept++] = list->entries[i];
    }
  }
  list->count = kept;
}

// The live virtual table of main with that name, or null.
Table* liveVirtualTable(sqlite3* db, const char* name) {
  // Looks in the connection's loaded schema, which is why the callers prime the schema cache
  // before they ask.
  Table* table = sqlite3FindTable(db, name, "main");
  return table != nullptr && IsVirtual(table) ? table : nullptr;
}

// SQLite decides by the virtual table's module whether the name is one of its shadow tables; the
// virtual table's own row is ruled out first.
bool isShadowTableRowOf(sqlite3* db, Table* virtualTable, const VaskmereSchemaEntry& row) {
  return sameName(row.type, kTableType) && row.name != nullptr && !sameName(row.name, virtualTable->zName) &&
         sqlite3IsShadowTableOf(db, virtualTable, row.name) != 0;
}

bool startsWithIgnoringCase(const char* text, const char* prefix) {
  return text != nullptr && sqlite3_strnicmp(text, prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

// ---- Staging named tables ----

// The catalogs, schema rows and names one call of vaskmereStageNamedTables works on.
struct NamedStaging {
  // load must succeed before a stage method runs, and rebuildSchemaTable must come after the last
  // of them, because it works from the names they collected.
  NamedStaging(sqlite3* connection, sqlite3_context* call) : db(connection), context(call) {}

  sqlite3* db;
  sqlite3_context* context;
  CatalogList working;
  CatalogList staged;
  SchemaRows workingSchema;
  SchemaRows stagedSchema;
  OwnedNames names;  // whose schema rows the staged schema table takes from the working schema

  int addName(const char* name) {
    return names.add(name) == SQLITE_OK ? SQLITE_OK : vaskmereResultErrorCode(context, SQLITE_NOMEM);
  }

  int load(const ProllyHash& workingHash) {
    int rc = addLoadWorkingAndStagedCatalogs(db, &workingHash, &working.entries, &working.count, &staged.entries,
                                             &staged.count);
    if (rc != SQLITE_OK) return vaskmereResultErrorCode(context, rc, kLoadCatalogMessage);
    ProllyHash stagedHash{};
    // The staged schema rows are read through the staged ref, while the working ones come from the
    // hash flushed for this call.
    rc = vaskmereResolveCatalogHashForRef(db, kStagedCatalog, &stagedHash);
    if (rc == SQLITE_OK) rc = loadSchemaFromCatalog(db, &workingHash, &workingSchema.entries, &workingSchema.count);
    if (rc == SQLITE_OK) rc = loadSchemaFromCatalog(db, &stagedHash, &stagedSchema.entries, &stagedSchema.count);
    if (rc != SQLITE_OK) return vaskmereResultErrorCode(context, rc, kLoadSchemaMessage);
    // entryToReplace compares table numbers across the two catalogs, which has a meaning only once
    // both are numbered alike.
    rc = addNumberStagedLikeWorking(db, working.entries, working.count, workingSchema.entries, workingSchema.count,
                                    staged.entries, staged.count, stagedSchema.entries, stagedSchema.count);
    if (rc == SQLITE_OK) rc = vaskmerePrimeSchemaCache(db);
    return rc == SQLITE_OK ? rc : vaskmereResultErrorCode(context, rc);
  }

  // The staged list is passed by address, because appending entries can move it and change its
  // count.
  int stageShadowTablesOf(const char* name) {
    return addStageShadowTablesOf(db, context, &staged.entries, &staged.count, working.entries, working.count,
                                  workingSchema.entries, workingSchema.count, stagedSchema.entries, stagedSchema.count,
                                  name);
  }

  // A virtual table has no catalog entry of its own, so staging it means staging its shadow
  // tables' entries and recording the names whose schema rows must follow. For a table docs with a
  // shadow table docs_data, both names are recorded.
  int stageVirtualTable(Table* virtualTable, const char* name) {
    int rc = stageShadowTablesOf(name);
    if (rc == SQLITE_OK) rc = addName(name);
    for (int32_t i = 0; i < workingSchema.count && rc == SQLITE_OK; i++) {
      if (isShadowTableRowOf(db, virtualTable, workingSchema.entries[i])) rc = addName(workingSchema.entries[i].name);
    }
    return rc;
  }

  // Whether the staged schema has a "table" row of that name and number.
  bool stagedSchemaListsTable(const char* name, uint32_t number) const {
    for (int32_t i = 0; i < stagedSchema.count; i++) {
      const VaskmereSchemaEntry& row = stagedSchema.entries[i];
      // For a table, the rootpage of a schema row holds its table number, which is what ties an
      // unnamed entry to a name.
      if (sameName(row.type, kTableType) && sameName(row.name, name) && static_cast<uint32_t>(row.rootpage) == number) {
        return true;
      }
    }
    return false;
  }

  // The staged entry a live table's entry replaces: one of the same name, its rename mate, or an
  // unnamed one of the same number that the staged schema lists under the name.
  TableEntry* entryToReplace(const TableEntry& live, const TableEntry* mate) {
    for (int32_t i = 0; i < staged.count; i++) {
      TableEntry& entry = staged.entries[i];
      // The first entry in list order that meets one of the conditions wins. The mate is compared
      // by address, since it points into this same staged list.
      if (sameName(entry.name, live.name) || &entry == mate) return &entry;
      if (entry.name == nullptr && entry.tableNumber == live.tableNumber &&
          stagedSchemaListsTable(live.name, live.tableNumber)) {
        return &entry;
      }
    }
    return nullptr;
  }

  int stageLiveTable(const char* name, uint32_t number) {
    // The stored working catalog may number its tables otherwise than the live schema does: its
    // table roots are found by name first.
    const TableEntry* live = findNamed(working.entries, working.count, name);
    if (live == nullptr) live = findNumbered(working.entries, working.count, number);
    // With no named entry in the stored working catalog there is nothing to copy, and the call
    // succeeds without recording the name.
    if (live == nullptr || live->name == nullptr) return SQLITE_OK;
    const TableEntry* mate = nullptr;
    // Looks for a staged entry that is this same table under an earlier name, so that a rename
    // replaces the old entry instead of leaving both.
    int rc = vaskmereCatalogRenameMate(db, staged.entries, staged.count, working.entries, working.count, live, 0, &mate);
    if (rc != SQLITE_OK) return vaskmereResultErrorCode(context, rc);
    TableEntry* slot = entryToReplace(*live, mate);
    const bool renamed = slot != nullptr && slot == mate && !sameName(mate->name, name);
    // The old name must be recorded before replaceEntry frees it. If notes became memos, names
    // receives notes here and memos at the end, so the schema rebuild covers both.
    if (renamed && (rc = addName(mate->name)) != SQLITE_OK) return rc;
    // Points at the copy held by names, because mate->name does not survive the replacement below.
    const char* oldName = renamed ? names.data()[names.size() - 1] : nullptr;
    rc = slot != nullptr ? replaceEntry(context, slot, *live)
                         : addAppendTableEntry(context, &staged.entries, &staged.count, live);
    if (rc != SQLITE_OK) return rc;
    // The table's staged index entries are all taken out before the working ones are appended.
    // With indexes a and b staged and b and c in the working set, the result is b and c: nothing
    // doubled, and the dropped a does not linger.
    addRemoveIndexEntriesOfTable(staged.entries, &staged.count, stagedSchema.entries, stagedSchema.count, name);
    if (oldName != nullptr) {
      addRemoveIndexEntriesOfTable(staged.entries, &staged.count, stagedSchema.entries, stagedSchema.count, oldName);
    }
    rc = addAppendIndexEntriesOfTable(context, &staged.entries, &staged.count, working.entries, working.count,
                                      workingSchema.entries, workingSchema.count, name);
    if (rc == SQLITE_OK) rc = stageShadowTablesOf(name);
    return rc == SQLITE_OK ? addName(name) : rc;
  }

  // Stages the removal of a table that is no longer live. The name must still be known to the
  // staged catalog or its schema; otherwise it is reported as not found.
  int stageDroppedTable(const char* name) {
    const VaskmereSchemaEntry* row = findSchemaEntry(stagedSchema.entries, stagedSchema.count, name);
    if (const TableEntry* old = findNamed(staged.entries, staged.count, name)) {
      // Copied out first, because removeEntries frees and shifts entries and would leave `old`
      // pointing at another one.
      const uint32_t number = old->tableNumber;
      removeEntries(&staged, [&](const TableEntry& e) { return sameName(e.name, name) || e.tableNumber == number; });
    } else if (row != nullptr) {
      removeEntries(&staged, [&](const TableEntry& e) { return sameName(e.name, name); });
    } else {
      vaskmereResultErrorf(context, "table not found: %s", name);
      return SQLITE_ERROR;
    }
    addRemoveIndexEntriesOfTable(staged.entries, &staged.count, stagedSchema.entries, stagedSchema.count, name);
    // The virtual table is gone from the live schema, so SQLite can no longer be asked which
    // tables were its shadows. The stored CREATE text and the naming pattern have to tell.
    if (row != nullptr && startsWithIgnoringCase(row->sql, kVirtualTablePrefix)) removeShadowEntriesOf(name);
    // The working schema has no row for a dropped table, so recording its name makes the rebuild
    // take its row out of the staged schema.
    return addName(name);
  }

  // Entries of the staged list named like shadow tables of a dropped virtual table, which the
  // working list no longer holds.
  void removeShadowEntriesOf(const char* name) {
    const size_t length = std::strlen(name);
    for (int32_t i = 0; i < stagedSchema.count; i++) {
      const VaskmereSchemaEntry& row = stagedSchema.entries[i];
      if (!sameName(row.type, kTableType) || row.name == nullptr) continue;
      // For docs, the name docs_data passes, as its first four characters match and the next is
      // '_', while docs2 fails on the '2'. A match over the whole length also means that
      // row.name[length] lies within the string or on its terminator.
      if (sqlite3_strnicmp(row.name, name, static_cast<int>(length)) != 0 || row.name[length] != '_') continue;
      // A table that the working catalog still holds was not dropped with the virtual table, so
      // its staged entry stays.
      if (findNamed(working.entries, working.count, row.name) != nullptr) continue;
      removeEntries(&staged, [&](const TableEntry& e) { return sameName(e.name, row.name); });
    }
  }

  // Rebuilds the staged schema table (table 1) from the working and staged schema tables.
  int rebuildSchemaTable() {
    // A working catalog without a schema table cannot be valid.
    const TableEntry* live = findNumbered(working.entries, working.count, kSchemaTable);
    if (live == nullptr) return vaskmereResultErrorCode(context, SQLITE_CORRUPT);
    // Null when the staged catalog has no schema table yet. The root is then built without a
    // staged side, and a copy of the working entry carrying the new root is appended.
    TableEntry* current = findNumbered(staged.entries, staged.count, kSchemaTable);
    ProllyHash root{};
    int rc = vaskmereBuildNamedStageMasterRoot(db, &live->root, live->flags, current != nullptr ? &current->root : nullptr,
                                               current != nullptr ? current->flags : 0, names.data(), names.size(),
                                               staged.entries, staged.count, 1, &root);
    if (rc != SQLITE_OK) return vaskmereResultErrorCode(context, rc);
    if (current != nullptr) {
      // The staged entry stays in place and takes only the new root and the live schema hash and
      // flags.
      current->root = root;
      current->schemaHash = live->schemaHash;
      current->flags = live->flags;
      return SQLITE_OK;
    }
    TableEntry schemaTable = *live;
    schemaTable.root = root;
    return addAppendTableEntry(context, &staged.entries, &staged.count, &schemaTable);
  }
};

// Stages the listed names (none null) on top of the staged catalog and writes it.
int stageNames(sqlite3* db, sqlite3_context* context, ChunkStore* store, const ProllyHash& working,
               const char* const* names, int32_t count, bool force) {
  NamedStaging staging(db, context);
  IgnoreRules rules(db);
  int rc = staging.load(working);
  for (int32_t i = 0; i < count && rc == SQLITE_OK; i++) {
    const char* name = names[i];
    if (!force) {
      int ignored = 0;
      rc = addCheckIgnore(rules, context, name, &ignored);
      // An ignored name is skipped without an error. After a failed check, `continue` goes to the
      // loop condition, which sees rc and ends the loop.
      if (rc != SQLITE_OK || ignored) continue;
    }
    uint32_t number = 0;
    // The order of the tests matters: a virtual table has no table entry to copy, so it is
    // recognised first. A name that does not resolve to a live table is taken as dropped, and
    // stageDroppedTable reports it if the staged side does not know it either.
    if (Table* virtualTable = liveVirtualTable(db, name)) {
      rc = staging.stageVirtualTable(virtualTable, name);
    } else if (vaskmereResolveTableName(db, name, &number) == SQLITE_OK) {
      rc = staging.stageLiveTable(name, number);
    } else {
      rc = staging.stageDroppedTable(name);
    }
  }
  if (rc != SQLITE_OK) return rc;
  // Both adjustments to the staged entries come before the schema table is rebuilt, because the
  // rebuild is given these entries and has to see their final numbers.
  vaskmereAlignStagedEntriesToWorking(staging.working.entries, staging.working.count, staging.staged.entries,
                                      staging.staged.count);
  vaskmereRenumberStaleStagedEntries(staging.staged.entries, staging.staged.count, staging.working.entries,
                                     staging.working.count);
  // When no name was recorded, the staged schema table keeps its rows.
  if (staging.names.size() > 0 && (rc = staging.rebuildSchemaTable()) != SQLITE_OK) return rc;
  rc = addWriteStagedCatalog(db, store, staging.staged.entries, staging.staged.count);
  return rc == SQLITE_OK ? rc : vaskmereResultErrorCode(context, rc);
}

// ---- Staging every table ----

// The tables staging everything must name one by one when an ignore rule keeps some of them out:
// every table that is live or staged, once, except the ignored ones.
class EverythingButIgnored {
 public:
  // The rules are held by reference, so the caller's object must outlive this one.
  EverythingButIgnored(sqlite3* db, sqlite3_context* context, IgnoreRules& rules)
      : db_(db), context_(context), rules_(rules) {}

  bool ignoredAny() const { return ignoredAny_; }
  const char* const* names() const { return names_.begin(); }
  int32_t count() const { return names_.size(); }

  // Gathers names in three steps: live tables, staged tables that are no longer live, then virtual
  // tables from both schemas. With a and b live and b and c staged, the result is a, b, c; c is
  // included so that its drop gets staged.
  int collect(const ProllyHash& working) {
    int rc = addLoadWorkingAndStagedCatalogs(db_, &working, &working_.entries, &working_.count, &staged_.entries,
                                             &staged_.count);
    if (rc != SQLITE_OK) return vaskmereResultErrorCode(context_, rc, kLoadCatalogMessage);
    ProllyHash stagedHash{};
    rc = vaskmereResolveCatalogHashForRef(db_, kStagedCatalog, &stagedHash);
    if (rc == SQLITE_OK) rc = loadSchemaFromCatalog(db_, &stagedHash, &stagedSchema_.entries, &stagedSchema_.count);
    if (rc != SQLITE_OK) return vaskmereResultErrorCode(context_, rc, kLoadSchemaMessage);
    rc = vaskmerePrimeSchemaCache(db_);
    if (rc != SQLITE_OK) return vaskmereResultErrorCode(context_, rc);
    CatalogNames live;
    rc = live.build(working_.entries, working_.count);
    if (rc != SQLITE_OK) return vaskmereResultErrorCode(context_, rc);
    // Names of a catalog are unique; a staged table that is also live is named once.
    for (int32_t i = 0; i < working_.count && rc == SQLITE_OK; i++) rc = take(working_.entries[i].name);
    for (int32_t i = 0; i < staged_.count && rc == SQLITE_OK; i++) {
      if (live.find(staged_.entries[i].name) == nullptr) rc = take(staged_.entries[i].name);
    }
    // Virtual tables have no entry of their own: their schema rows name them.
    Schema* schema = db_->aDb[0].pSchema;
    // Database 0 is main. This walk finds the virtual tables that exist now.
    for (HashElem* e = sqliteHashFirst(&schema->tblHash); e != nullptr && rc == SQLITE_OK; e = sqliteHashNext(e)) {
      const auto* table = static_cast<const Table*>(sqliteHashData(e));
      if (IsVirtual(table)) rc = consider(table->zName);
    }
    // A virtual table dropped since it was staged survives only in the staged schema, and must be
    // named here for its drop to be staged.
    for (int32_t i = 0; i < stagedSchema_.count && rc == SQLITE_OK; i++) {
      const VaskmereSchemaEntry& row = stagedSchema_.entries[i];
      if (sameName(row.type, kTableType) && startsWithIgnoringCase(row.sql, kVirtualTablePrefix)) rc = consider(row.name);
    }
    return rc;
  }

 private:
  // Takes a virtual table's name unless it is already taken (they are few).
  int consider(const char* name) {
    for (const char* known : names_) {
      if (sameName(known, name)) return SQLITE_OK;
    }
    return take(name);
  }

  // Takes the name unless it is ignored.
  int take(const char* name) {
    // Entries without a name are passed over; index entries are staged along with the table they
    // belong to.
    if (name == nullptr) return SQLITE_OK;
    int ignored = 0;
    int rc = addCheckIgnore(rules_, context_, name, &ignored);
    if (rc != SQLITE_OK) return rc;
    if (ignored) {
      // One ignored table is enough to make stageEverything go name by name.
      ignoredAny_ = true;
      return SQLITE_OK;
    }
    rc = names_.push(name);
    return rc == SQLITE_OK ? rc : vaskmereResultErrorCode(context_, rc);
  }

  sqlite3* db_;
  sqlite3_context* context_;
  IgnoreRules& rules_;
  CatalogList working_;
  CatalogList staged_;
  SchemaRows stagedSchema_;
  // Borrowed pointers into the lists above and SQLite's schema, not copies. stageEverything
  // therefore keeps this object until stageNames has returned.
  SqliteArray<const char*> names_;
  bool ignoredAny_ = false;
};

// Without an ignore rule in play the staged catalog becomes the working catalog. With one, every
// other table is staged by name, so the ignored ones keep their staged entries, index roots and
// schema rows, and nothing of them comes from the working tables.
int stageEverything(sqlite3* db, sqlite3_context* context, ChunkStore* store, const ProllyHash& working, bool force) {
  IgnoreRules rules(db);
  EverythingButIgnored tables(db, context, rules);
  if (!force) {
    bool anyRules = false;
    int rc = rules.exists(&anyRules);
    if (rc != SQLITE_OK) return vaskmereResultErrorCode(context, rc);
    if (anyRules && (rc = tables.collect(working)) != SQLITE_OK) return rc;  // its error is set
  }
  // Also taken with `force` or when there are no rules, since collect has not run then and the
  // flag is still false.
  if (!tables.ignoredAny()) {
    const int rc = vaskmereSetSessionStaged(db, &working);
    return rc == SQLITE_OK ? rc : vaskmereResultErrorCode(context, rc);
  }
  // Passes force as true because collect has already left out the ignored names, so the rules need
  // not be checked again.
  return stageNames(db, context, store, working, tables.names(), tables.count(), true);
}

// The parsed words of one call.
struct AddRequest {
  VaskmereCmdArgs names{};
  uint32_t all = 0;
  uint32_t force = 0;
  // Releases the parsed words on whichever path vaskmereAddFunc returns.
  ~AddRequest() { vaskmereCmdArgsClear(&names); }
};

int parseWords(sqlite3_context* context, int argc, sqlite3_value** argv, AddRequest* request) {
  // The parser writes the flags straight into the request through these pointers.
  const VaskmereCmdOption options[] = {
      {"all", 'A', 0, &request->all, nullptr},
      {"force", 'f', 0, &request->force, nullptr},
  };
  int rc = vaskmereCmdParseArgs(context, argc, argv, options, 2, 0, &request->names);
  if (rc != SQLITE_OK) return rc;
  for (int32_t i = 0; i < request->names.count; i++) {
    // A "." anywhere among the words acts like the all option, so vask_add('.', 'notes') stages
    // every table and not just notes.
    if (std::strcmp(request->names.texts[i], kEverything) == 0) request->all = 1;
  }
  if (request->all == 0 && request->names.count == 0) {
    return vaskmereResultErrorCode(context, SQLITE_ERROR, kNoTablesMessage);
  }
  return SQLITE_OK;
}

// Can run twice for one call, so it must leave the request unchanged. It dereferences the main
// btree directly, which is why the caller first requires a versioned main database.
int stage(sqlite3* db, sqlite3_context* context, const AddRequest& request) {
  return vaskmereStageArgsAndPersist(db, context, &mainProllyBtree(db)->pStore->chunkStore, request.names.count,
                                     request.names.values, static_cast<int>(request.all),
                                     static_cast<int>(request.force));
}

}  // namespace

// Asks the rules about one table and sets the SQL error itself. Conflicting rules come back as
// SQLITE_CONSTRAINT, reported with the rules' own message if there is one. SQLite copies the error
// text, so the message can be freed on the way out.
int addCheckIgnore(IgnoreRules& rules, sqlite3_context* context, const char* tableName, int* ignored) {
  char* message = nullptr;
  const int rc = rules.check(tableName, ignored, &message);
  if (rc == SQLITE_CONSTRAINT) {
    sqlite3_result_error(context, message != nullptr ? message : kIgnoreConflictMessage, -1);
  } else if (rc != SQLITE_OK) {
    vaskmereResultErrorCode(context, rc);
  }
  sqlite3_free(message);
  return rc;
}

int addStageShadowTablesOf(sqlite3* db, sqlite3_context* context, TableEntry** staged, int32_t* stagedCount,
                           const TableEntry* working, int32_t workingCount, const VaskmereSchemaEntry* workingSchema,
                           int32_t workingSchemaCount, const VaskmereSchemaEntry* stagedSchema,
                           int32_t stagedSchemaCount, const char* tableName) {
  // For a name that is not a live virtual table there is nothing to do, and the lists stay as they
  // are.
  Table* virtualTable = liveVirtualTable(db, tableName);
  if (virtualTable == nullptr) return SQLITE_OK;
  // The list is edited in place through a borrowed CatalogList, handed back at the end.
  CatalogList list;
  list.entries = *staged;
  list.count = *stagedCount;
  int rc = SQLITE_OK;
  for (int32_t i = 0; i < workingSchemaCount && rc == SQLITE_OK; i++) {
    const VaskmereSchemaEntry& row = workingSchema[i];
    if (!isShadowTableRowOf(db, virtualTable, row)) continue;
    const TableEntry* live = findNamed(working, workingCount, row.name);
    // A shadow table with a schema row but no entry in the stored working catalog has nothing to
    // copy.
    if (live == nullptr) continue;
    rc = replaceOrAppendNamed(context, &list, row.name, *live);
    // Leaves the loop rather than the function, because the list may already have moved and the
    // caller's pointer and count still have to be updated below.
    if (rc != SQLITE_OK) break;
    addRemoveIndexEntriesOfTable(list.entries, &list.count, stagedSchema, stagedSchemaCount, row.name);
    rc = addAppendIndexEntriesOfTable(context, &list.entries, &list.count, working, workingCount, workingSchema,
                                      workingSchemaCount, row.name);
  }
  *staged = list.entries;
  *stagedCount = list.count;
  // Emptied so that the borrowed list does not free entries that belong to the caller again.
  list.entries = nullptr;
  list.count = 0;
  return rc;
}

int vaskmereStageNamedTables(sqlite3* db, sqlite3_context* context, ChunkStore* store, const ProllyHash* working,
                             int nameCount, sqlite3_value** names, int force) {
  SqliteArray<const char*> texts;
  for (int i = 0; i < nameCount; i++) {
    const char* name = nameText(names[i]);
    // SQL NULL and "." are dropped here, so stageNames receives no null names.
    if (name != nullptr && texts.push(name) != SQLITE_OK) return vaskmereResultErrorCode(context, SQLITE_NOMEM);
  }
  return stageNames(db, context, store, *working, texts.begin(), texts.size(), force != 0);
}

int vaskmereStageArgsAndPersist(sqlite3* db, sqlite3_context* context, ChunkStore* store, int nameCount,
                                sqlite3_value** names, int all, int force) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return vaskmereResultErrorCode(context, SQLITE_ERROR, kFlushMessage);
  // Copied before staging changes the session, so that a failed persist can put it back.
  const ProllyHash startedWith = p->session.work.staged;
  ProllyHash working{};
  // The live tables are flushed once, and the same hash serves both staging and persisting, so the
  // two agree on the working tables.
  int rc = vaskmereFlushBtreeCatalogToHash(p, &working);
  if (rc != SQLITE_OK) return vaskmereResultErrorCode(context, rc, kFlushMessage);
  rc = all ? stageEverything(db, context, store, working, force != 0)
           : vaskmereStageNamedTables(db, context, store, &working, nameCount, names, force);
  if (rc != SQLITE_OK) return rc;
  rc = vaskmerePersistWorkingSetWithHash(db, &working);
  if (rc != SQLITE_OK) {
    (void)vaskmereSetSessionStaged(db, &startedWith);  // the persist's failure is the one to report
    return vaskmereResultErrorCode(context, rc);
  }
  return SQLITE_OK;
}

void vaskmereAddFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(context);
  if (vaskmereCmdRefuseDetachedHead(context, db) != SQLITE_OK) return;
  // Asked before anything runs, since staging and sealing can change the transaction situation.
  const bool sealsSavepoint = vaskmereTxnSituation(db) == VaskmereTxnSituation::kTopLevelSavepoint;
  AddRequest request;
  int rc = vaskmereCmdRequireVersionedMain(context, db);
  if (rc == SQLITE_OK) rc = parseWords(context, argc, argv, &request);
  // Outside a transaction the working set is read and stored again under the writer lock.
  VaskmereCmdWriterLock lock;
  // Inside an open transaction or savepoint no lock is taken at this point.
  if (rc == SQLITE_OK && vaskmereTxnSituation(db) == VaskmereTxnSituation::kAutocommit) {
    rc = lock.acquire(db);
    if (rc != SQLITE_OK) vaskmereResultErrorCode(context, rc);
  }
  if (rc == SQLITE_OK) rc = stage(db, context, request);
  if (sealsSavepoint) {
    // The seal runs even when the staging failed, so the savepoint's transaction is ended either
    // way.
    const int sealed = vaskmereVcSealTopLevelSavepointTxn(db);
    if (rc != SQLITE_OK) return;  // the command's own error stands
    if (sealed != SQLITE_OK) {
      vaskmereResultErrorCode(context, sealed, sqlite3_errmsg(db));
      return;
    }
    // The commit ended the transaction the staging ran in: stage again on the committed tables.
    rc = lock.acquire(db);
    if (rc != SQLITE_OK) {
      vaskmereResultErrorCode(context, rc);
      return;
    }
    rc = stage(db, context, request);
  }
  // On failure the error is already on the context, so a result is set only on success.
  if (rc == SQLITE_OK) sqlite3_result_int(context, 0);
}

// The -1 accepts any number of arguments. SQLITE_DIRECTONLY keeps the function out of triggers,
// views and other schema expressions, as it changes the session's staged state.
int vaskmereAddRegister(sqlite3* db) {
  return vaskmereRegisterFunction(db, "vask_add", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, vaskmereAddFunc);
}
