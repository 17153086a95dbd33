/*
 * Wraps one connection for SQL-level tests and gives access to the versioned btree beneath it.
 * Queries and statements go through the VersionedFiles helpers, so rows and errors have the same
 * text form there. Commits are written straight to the chunk store, after which branch and session
 * are moved by hand.
 */
#include "vc_sql_fixture.h"

#include <gtest/gtest.h>

#include <vector>

#include "btree/btree_kind.h"
#include "btree/prolly_btree.h"
#include "btree/session_commits.h"
#include "chunkstore/refs/refs_operations.h"
#include "vc_fixture.h"

SqlDb::SqlDb(const std::string& path, Kind kind) {
  // The global switch is set for this one open and put back afterwards, so other connections are
  // unaffected.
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

std::vector<std::string> SqlDb::rows(const std::string& sql) const { return VersionedFiles::rows(db_, sql); }

std::string SqlDb::value(const std::string& sql) const {
  const auto all = rows(sql);
  if (all.empty()) return "(no rows)";
  return all[0];
}

// Gives an empty string when the query succeeds, so an expected message also proves that it
// failed.
std::string SqlDb::error(const std::string& sql) const {
  const auto all = rows(sql);
  const std::string prefix = "error: ";
  return !all.empty() && all[0].rfind(prefix, 0) == 0 ? all[0].substr(prefix.size()) : "";
}

void SqlDb::exec(const std::string& sql) const { VersionedFiles::exec(db_, sql); }

void SqlDb::redefine(const std::string& name, const std::string& sql) const {
  exec("PRAGMA writable_schema=ON");
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db_, "UPDATE sqlite_master SET sql=?1 WHERE name=?2", -1, &statement, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(statement, 1, sql.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 2, name.c_str(), -1, SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_DONE);
  sqlite3_finalize(statement);
  // RESET ends schema writing and also makes SQLite reload the schema, so the new text takes
  // effect on this connection.
  exec("PRAGMA writable_schema=RESET");
}

ProllyHash SqlDb::commit(std::initializer_list<ProllyHash> parents, const std::string& message, int64_t time,
                         const ProllyHash& catalog) const {
  ProllyBtree* p = btree();
  EXPECT_NE(p, nullptr);
  if (p == nullptr) return ProllyHash{};
  const ProllyHash hash = storeCommit(store(), parents, message, time, catalog);
  EXPECT_EQ(chunkStoreUpdateBranch(store(), sessionBranchName(p), &hash), SQLITE_OK);
  // The session keeps its own copy of the head. Without this line it would still name the previous
  // commit after the branch has moved.
  p->session.head = hash;
  return hash;
}

ProllyHash SqlDb::workingCatalog() const {
  ProllyHash hash{};
  EXPECT_EQ(vaskmereFlushCatalogToHash(db_, &hash), SQLITE_OK);
  return hash;
}
