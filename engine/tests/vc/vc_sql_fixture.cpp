#include "vc_sql_fixture.h"

#include <gtest/gtest.h>

#include <vector>

#include "btree/btree_kind.h"
#include "btree/catalog_serializer.h"
#include "btree/prolly_btree.h"
#include "chunkstore/chunk_store_ops.h"
#include "chunkstore/refs_operations.h"
#include "vc/commit_object.h"

SqlDb::SqlDb(const std::string& path, Kind kind) {
  const bool wasEnabled = vaskmereVersionedOpenEnabled();
  vaskmereSetVersionedOpenEnabled(kind == Kind::kVersioned);
  const std::string name = kind == Kind::kStock ? "file:" + path + "?vaskmere_engine=sqlite" : path;
  EXPECT_EQ(sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr),
            SQLITE_OK);
  vaskmereSetVersionedOpenEnabled(wasEnabled);
}

SqlDb::~SqlDb() { sqlite3_close_v2(db_); }

ProllyBtree* SqlDb::btree() const { return mainProllyBtree(db_); }

ChunkStore* SqlDb::store() const {
  ProllyBtree* p = btree();
  return p != nullptr ? &p->pStore->chunkStore : nullptr;
}

std::vector<std::string> SqlDb::rows(const std::string& sql) const {
  std::vector<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::string line;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i > 0) line += "|";
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      line += text != nullptr ? text : "NULL";
    }
    out.push_back(line);
    rc = SQLITE_OK;
  }
  if (rc != SQLITE_DONE) out = {std::string("error: ") + sqlite3_errmsg(db_)};
  sqlite3_finalize(stmt);
  return out;
}

std::string SqlDb::value(const std::string& sql) const {
  const auto all = rows(sql);
  if (all.empty()) return "(no rows)";
  return all[0];
}

std::string SqlDb::error(const std::string& sql) const {
  const auto all = rows(sql);
  const std::string prefix = "error: ";
  return !all.empty() && all[0].rfind(prefix, 0) == 0 ? all[0].substr(prefix.size()) : "";
}

void SqlDb::exec(const std::string& sql) const {
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << sql << ": " << message;
  sqlite3_free(message);
}

ProllyHash SqlDb::commit(std::initializer_list<ProllyHash> parents, const std::string& message, int64_t time,
                         const ProllyHash& catalog) const {
  std::vector<ProllyHash> list(parents);
  VaskmereCommitRequest request{};
  if (!list.empty()) request.firstParent = list[0];
  request.catalog = catalog;
  request.message = message.c_str();
  request.furtherParents = list.size() > 1 ? list.data() + 1 : nullptr;
  request.furtherParentCount = list.size() > 1 ? static_cast<int32_t>(list.size() - 1) : 0;
  request.useGivenTime = true;
  request.time = time;
  ProllyHash hash{};
  ProllyBtree* p = btree();
  EXPECT_NE(p, nullptr);
  if (p == nullptr) return hash;
  EXPECT_EQ(vaskmereCreateAndStoreCommitOnStore(store(), VaskmereSessionAuthor{}, request, &hash), SQLITE_OK);
  EXPECT_EQ(chunkStoreUpdateBranch(store(), sessionBranchName(p), &hash), SQLITE_OK);
  p->session.head = hash;
  return hash;
}

ProllyHash SqlDb::workingCatalog() const {
  uint8_t* blob = nullptr;
  int32_t length = 0;
  ProllyHash hash{};
  EXPECT_EQ(vaskmereFlushAndSerializeBtreeCatalog(btree(), &blob, &length), SQLITE_OK);
  EXPECT_EQ(chunkStorePut(store(), blob, length, &hash), SQLITE_OK);
  sqlite3_free(blob);
  return hash;
}
