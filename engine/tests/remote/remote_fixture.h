// Library files in a fresh folder for the remote tests: versioned connections on them and their
// file:// URLs.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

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

  static std::string head(const SqlDb& db, const std::string& branch = "main") {
    return db.value("SELECT hash FROM vask_branches WHERE name = '" + branch + "'");
  }

  TempFolder folder_;
};
