#include "history/table_registration.h"

#include <cstring>

#include "btree/prolly_btree.h"
#include "btree/session_commits.h"
#include "history/as_of_table.h"
#include "history/diff_table.h"
#include "history/history_table.h"
#include "vc/commit_walk.h"

namespace {

constexpr const char* kWalkedRootsKey = "vaskmere.history_walked_roots";
// The roots when the connection opened: the open stands for a walk from them, which the first
// lookup of an older name makes, also once the refs have moved away from them.
constexpr const char* kOpenRootsKey = "vaskmere.history_open_roots";

const VaskmerePerTableModule* modules(int32_t* count) {
  static const VaskmerePerTableModule kModules[] = {
      {kAsOfTablePrefix, vaskmereAsOfModule()},
      {kDiffTablePrefix, vaskmereDiffTableModule()},
      {kHistoryTablePrefix, vaskmereHistoryModule()},
  };
  *count = static_cast<int32_t>(sizeof kModules / sizeof kModules[0]);
  return kModules;
}

bool hasHistoryPrefix(const char* name) {
  int32_t count = 0;
  const VaskmerePerTableModule* list = modules(&count);
  for (int32_t i = 0; i < count; ++i) {
    const int length = static_cast<int>(std::strlen(list[i].prefix));
    if (sqlite3_strnicmp(name, list[i].prefix, length) == 0 && name[length] != '\0') return true;
  }
  return false;
}

// The walk's roots as one byte string (count, then the hashes in order): what decides which names
// a full walk registers.
struct RootsImage {
  int64_t count;
  ProllyHash hashes[1];
};

RootsImage* rootsImage(sqlite3* db) {
  ProllyBtree* p = mainProllyBtree(db);
  const RefsState& refs = p->pStore->chunkStore.refs;
  const int64_t count = 1 + static_cast<int64_t>(refs.branchCount) + refs.tagCount + refs.trackingCount;
  auto* image = static_cast<RootsImage*>(sqlite3_malloc64(sizeof(RootsImage) + sizeof(ProllyHash) * count));
  if (image == nullptr) return nullptr;
  image->count = count;
  int64_t at = 0;
  image->hashes[at++] = p->session.head;
  for (int32_t i = 0; i < refs.branchCount; ++i) image->hashes[at++] = refs.branches[i].commitHash;
  for (int32_t i = 0; i < refs.tagCount; ++i) image->hashes[at++] = refs.tags[i].commitHash;
  for (int32_t i = 0; i < refs.trackingCount; ++i) image->hashes[at++] = refs.tracking[i].commitHash;
  return image;
}

bool sameRoots(const RootsImage* a, const RootsImage* b) {
  return a != nullptr && b != nullptr && a->count == b->count &&
         std::memcmp(a->hashes, b->hashes, sizeof(ProllyHash) * a->count) == 0;
}

}  // namespace

const VaskmerePerTableModule* vaskmereHistoryTableModules(int32_t* count) { return modules(count); }

int vaskmereHistoryTablesRegister(sqlite3* db) {
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return SQLITE_OK;
  int32_t count = 0;
  const VaskmerePerTableModule* list = modules(&count);
  CommitWalk roots;
  VaskmereSeenTables seen{};
  int rc = roots.start();
  if (rc == SQLITE_OK) rc = atEnqueueReachableRoots(db, &roots);
  ProllyHash hash{};
  while (rc == SQLITE_OK && (rc = roots.takeNext(&hash)) == SQLITE_ROW) {
    ProllyHash catalog{};
    rc = vaskmereCommitCatalogHash(db, &hash, &catalog);
    if (rc == SQLITE_OK) {
      rc = atRegisterCatalogTables(db, catalog, &seen, list, count, VaskmereModuleRegistration::kKeepRegistered);
    }
  }
  atSeenTableClear(&seen);
  if (rc != SQLITE_DONE) return rc;
  RootsImage* opened = rootsImage(db);
  if (opened == nullptr) return SQLITE_NOMEM;
  return sqlite3_set_clientdata(db, kOpenRootsKey, opened, sqlite3_free);
}

extern "C" Module* vaskmereHistoricalTableModule(sqlite3* db, const char* name) {
  if (name == nullptr || !hasHistoryPrefix(name) || mainProllyBtree(db) == nullptr) return nullptr;
  RootsImage* now = rootsImage(db);
  if (now == nullptr || sameRoots(now, static_cast<const RootsImage*>(sqlite3_get_clientdata(db, kWalkedRootsKey)))) {
    sqlite3_free(now);
    return nullptr;
  }
  int32_t count = 0;
  const VaskmerePerTableModule* list = modules(&count);
  const auto* opened = static_cast<const RootsImage*>(sqlite3_get_clientdata(db, kOpenRootsKey));
  const int rc = vaskmereRegisterHistoricalTables(db, list, count, opened != nullptr ? opened->hashes : nullptr,
                                                  opened != nullptr ? opened->count : 0);
  // A failed walk is tried again at the next lookup; a complete one only after the refs change.
  // (set_clientdata frees the image itself when it cannot keep it).
  if (rc == SQLITE_OK) {
    (void)sqlite3_set_clientdata(db, kWalkedRootsKey, now, sqlite3_free);
  } else {
    sqlite3_free(now);
  }
  return static_cast<Module*>(sqlite3HashFind(&db->aModule, name));
}
