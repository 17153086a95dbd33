// Library files in a fresh folder for the remote tests: versioned connections on them and their
// file:// URLs and sizes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "chunkstore/store/chunk_store_ops.h"
#include "objects/hash_text.h"
#include "vc_fixture.h"
#include "vc_sql_fixture.h"

class RemoteFiles : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return folder_.file(name); }
  std::string url(const std::string& name) const { return "file://" + path(name); }
  std::unique_ptr<SqlDb> open(const std::string& name) const { return std::make_unique<SqlDb>(path(name)); }

  // A library with notes(id TEXT PRIMARY KEY, body TEXT), one row and its first user commit.
  std::unique_ptr<SqlDb> library(const std::string& name) const {
    auto db = open(name);
    db->exec("CREATE TABLE notes(id TEXT PRIMARY KEY, body TEXT); INSERT INTO notes VALUES('n1', 'first');");
    EXPECT_EQ(db->value("SELECT vask_commit('-A', '-m', 'one')").size(), 40u);
    return db;
  }

  // The size of a file in bytes; -1 when there is none.
  static int64_t fileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? int64_t(info.st_size) : -1;
  }

  static std::string head(const SqlDb& db, const std::string& branch = "main") {
    return db.value("SELECT hash FROM vask_branches WHERE name = '" + branch + "'");
  }

  // Whether the store can hand out the chunk of the commit (40 hexadecimal digits).
  static bool holds(ChunkStore* store, const std::string& commit) {
    ProllyHash hash{};
    EXPECT_TRUE(vaskmereHashFromHex(commit.c_str(), &hash));
    uint8_t* data = nullptr;
    int32_t length = 0;
    const int rc = chunkStoreGet(store, &hash, &data, &length);
    sqlite3_free(data);
    return rc == SQLITE_OK;
  }

  TempFolder folder_;
};

// A library ("remote.vaskmere") and a connection on a fresh clone of it ("local.vaskmere").
class ClonedLibrary : public RemoteFiles {
 protected:
  void SetUp() override {
    remote_ = library("remote.vaskmere");
    local_ = open("local.vaskmere");
    ASSERT_EQ(local_->value("SELECT vask_clone('" + url("remote.vaskmere") + "')"), "0");
  }

  std::unique_ptr<SqlDb> remote_, local_;
};
