#include "vc/commit_stage_modified.h"

#include <cstring>
#include <vector>

#include "btree/catalog_serializer.h"
#include "btree/catalog_switch.h"
#include "btree/prolly_btree.h"
#include "btree/session_commits.h"
#include "vc/catalog_lists.h"
#include "vc/cmd_errors.h"
#include "vc/cmd_txn.h"
#include "vc/rename_detection.h"
#include "vc/session_revision.h"

namespace {

constexpr uint32_t kSchemaTableNumber = 1;
constexpr const char* kStagedCatalogName = "STAGED";

TableEntry* findNumbered(TableEntry* entries, int32_t count, uint32_t tableNumber) {
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i].tableNumber == tableNumber) return &entries[i];
  }
  return nullptr;
}

bool isIndexRow(const VaskmereSchemaEntry& row) { return std::strcmp(row.type, "index") == 0; }

// One run of the staging: the working catalog W, the head's H, the staged S (H when nothing is
// staged) and the new staged list N with the names whose schema rows come from the working schema.
class ModifiedOnlyStaging {
 public:
  ModifiedOnlyStaging(sqlite3* db, sqlite3_context* context) : db_(db), context_(context) {}

  int run() {
    int rc = load();
    if (rc == SQLITE_OK) rc = loadSchemas();
    if (rc == SQLITE_OK) rc = stageHeadTables();
    if (rc == SQLITE_OK) rc = stageIndexTrees();
    if (rc != SQLITE_OK) return rc;
    vaskmereAlignStagedEntriesToWorking(working_.entries, working_.count, next_.entries, next_.count);
    vaskmereRenumberStaleStagedEntries(next_.entries, next_.count, working_.entries, working_.count);
    if ((rc = rebuildSchemaTable()) != SQLITE_OK) return rc;
    if (next_.count == 0) {
      sqlite3_result_error(context_, "nothing to commit, working tree clean (use vask_add to stage changes)", -1);
      return SQLITE_ERROR;
    }
    rc = addWriteStagedCatalog(db_, &mainProllyBtree(db_)->pStore->chunkStore, next_.entries, next_.count);
    return rc == SQLITE_OK ? rc : vaskmereResultErrorCode(context_, rc);
  }

 private:
  int load() {
    int rc = vaskmereFlushCatalogToHash(db_, &workingHash_);
    if (rc != SQLITE_OK) return vaskmereResultErrorCode(context_, rc, "failed to flush");
    rc = vaskmereLoadCatalog(db_, &workingHash_, &working_.entries, &working_.count, nullptr);
    if (rc != SQLITE_OK) return vaskmereResultErrorCode(context_, rc, "failed to load working catalog");
    ProllyHash head{};
    rc = vaskmereGetHeadCatalogHash(db_, &head);
    if (rc == SQLITE_OK && !prollyHashIsEmpty(&head)) {
      rc = vaskmereLoadCatalog(db_, &head, &head_.entries, &head_.count, nullptr);
    }
    if (rc != SQLITE_OK) return vaskmereResultErrorCode(context_, rc, "failed to load HEAD catalog");
    rc = vaskmereResolveCatalogHashForRef(db_, kStagedCatalogName, &stagedHash_);
    if (rc == SQLITE_OK) rc = vaskmereLoadCatalog(db_, &stagedHash_, &staged_.entries, &staged_.count, nullptr);
    if (rc != SQLITE_OK) return vaskmereResultErrorCode(context_, rc, "failed to load staged catalog");
    if (workingNames_.build(working_.entries, working_.count) != SQLITE_OK ||
        headNames_.build(head_.entries, head_.count) != SQLITE_OK) {
      return vaskmereResultErrorCode(context_, SQLITE_NOMEM);
    }
    return SQLITE_OK;
  }

  // The staged catalog numbers its objects for itself; it takes the working numbering before the
  // two are mixed.
  int loadSchemas() {
    int rc = loadSchemaFromCatalog(db_, &workingHash_, &workingSchema_.entries, &workingSchema_.count);
    if (rc == SQLITE_OK) rc = loadSchemaFromCatalog(db_, &stagedHash_, &stagedSchema_.entries, &stagedSchema_.count);
    if (rc != SQLITE_OK) return vaskmereResultErrorCode(context_, rc, "failed to load schema for staging");
    rc = addNumberStagedLikeWorking(db_, working_.entries, working_.count, workingSchema_.entries,
                                    workingSchema_.count, staged_.entries, staged_.count, stagedSchema_.entries,
                                    stagedSchema_.count);
    if (rc == SQLITE_OK) rc = vaskmerePrimeSchemaCache(db_);
    return rc == SQLITE_OK ? rc : vaskmereResultErrorCode(context_, rc);
  }

  // A table of the head that the working set still holds is staged as it stands now.
  bool stagedNow(const char* table) const {
    return workingNames_.find(table) != nullptr && headNames_.find(table) != nullptr;
  }
  bool deletedNow(const char* table) const {
    for (const char* name : deleted_) {
      if (std::strcmp(name, table) == 0) return true;
    }
    return false;
  }

  int append(const TableEntry& entry) { return addAppendTableEntry(context_, &next_.entries, &next_.count, &entry); }

  // Tables of the head the working set lacks are staged as deleted, unless they live on under a
  // new name; the others of the head are staged as they stand. Tables new since the head are not.
  int stageHeadTables() {
    for (int32_t i = 0; i < head_.count; ++i) {
      const TableEntry& entry = head_.entries[i];
      if (entry.name == nullptr || workingNames_.find(entry.name) != nullptr) continue;
      const TableEntry* mate = nullptr;
      const int rc = vaskmereCatalogRenameMate(db_, head_.entries, head_.count, working_.entries, working_.count,
                                               &entry, 1, &mate);
      if (rc != SQLITE_OK) return vaskmereResultErrorCode(context_, rc);
      if (mate == nullptr) deleted_.push_back(entry.name);
    }
    for (int32_t i = 0; i < staged_.count; ++i) {
      const TableEntry& entry = staged_.entries[i];
      if (entry.name != nullptr && (stagedNow(entry.name) || deletedNow(entry.name))) continue;
      if (const int rc = append(entry); rc != SQLITE_OK) return rc;
    }
    for (int32_t i = 0; i < working_.count; ++i) {
      const TableEntry& entry = working_.entries[i];
      if (entry.name == nullptr || headNames_.find(entry.name) == nullptr) continue;
      if (const int rc = append(entry); rc != SQLITE_OK) return rc;
      names_.push_back(entry.name);
    }
    names_.insert(names_.end(), deleted_.begin(), deleted_.end());
    return SQLITE_OK;
  }

  // An index tree carried over from the staged catalog stays while its table is staged and was
  // not staged now; the trees of the tables staged now come from the working set.
  bool keepsStagedIndexTree(const TableEntry& entry) const {
    if (entry.name != nullptr || entry.tableNumber <= kSchemaTableNumber) return true;
    for (int32_t i = 0; i < stagedSchema_.count; ++i) {
      const VaskmereSchemaEntry& row = stagedSchema_.entries[i];
      if (row.rootpage != static_cast<int32_t>(entry.tableNumber) || !isIndexRow(row)) continue;
      return amTableStagedByName(next_.entries, next_.count, row.tblName) && !stagedNow(row.tblName);
    }
    return false;
  }

  int stageIndexTrees() {
    int32_t kept = 0;
    for (int32_t i = 0; i < next_.count; ++i) {
      if (keepsStagedIndexTree(next_.entries[i])) next_.entries[kept++] = next_.entries[i];
    }
    next_.count = kept;  // only unnamed entries were dropped: no name to free
    for (int32_t i = 0; i < working_.count; ++i) {
      const char* table = working_.entries[i].name;
      if (table == nullptr || !stagedNow(table)) continue;
      const int rc = addAppendIndexEntriesOfTable(context_, &next_.entries, &next_.count, working_.entries,
                                                  working_.count, workingSchema_.entries, workingSchema_.count, table);
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  }

  // The staged schema table takes the working schema's rows of the tables staged now. Views and
  // triggers stay as staged: like new tables, they are staged by vask_add.
  int rebuildSchemaTable() {
    TableEntry* schema = findNumbered(next_.entries, next_.count, kSchemaTableNumber);
    const TableEntry* live = findNumbered(working_.entries, working_.count, kSchemaTableNumber);
    if (schema == nullptr || live == nullptr) return SQLITE_OK;
    ProllyHash root{};
    const int rc = vaskmereBuildNamedStageMasterRoot(db_, &live->root, live->flags, &schema->root, schema->flags,
                                                     names_.data(), static_cast<int32_t>(names_.size()),
                                                     next_.entries, next_.count, 0, &root);
    if (rc != SQLITE_OK) return vaskmereResultErrorCode(context_, rc);
    schema->root = root;
    schema->schemaHash = live->schemaHash;
    schema->flags = live->flags;
    return SQLITE_OK;
  }

  sqlite3* db_;
  sqlite3_context* context_;
  ProllyHash workingHash_{};
  ProllyHash stagedHash_{};
  CatalogList working_, head_, staged_, next_;
  SchemaRows workingSchema_, stagedSchema_;
  CatalogNames workingNames_, headNames_;
  std::vector<const char*> deleted_;  // names borrowed from the head catalog
  std::vector<const char*> names_;    // the names staged now, borrowed from the loaded catalogs
};

}  // namespace

int vaskmereCommitStageModifiedOnly(sqlite3* db, sqlite3_context* context) {
  return ModifiedOnlyStaging(db, context).run();
}
