// A versioned file with the table most merge tests start from: t(id, a, b) with an index on b, two
// rows committed as "base", and a branch "feature" at that commit. Changes are made on a side with
// SQL and committed there; the connection is on main between them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vc_fixture.h"
#include "vc_sql_fixture.h"

using Rows = std::vector<std::string>;

class MergeEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override;
  // Runs the SQL on the branch and commits it there with the message ("-Am": new tables too).
  void onBranch(const std::string& branch, const std::string& sql, const std::string& message = "change");
  void onFeature(const std::string& sql, const std::string& message = "feature change") {
    onBranch("feature", sql, message);
  }
  void onMain(const std::string& sql, const std::string& message = "main change") { onBranch("main", sql, message); }
  // The branch's head commit.
  std::string headOf(const std::string& branch = "main") const;
  // The commit's parents, first parent first.
  Rows parentsOf(const std::string& commit) const;
  std::string messageOf(const std::string& commit) const;
  Rows rows(const std::string& sql) const { return db->rows(sql); }
  std::string value(const std::string& sql) const { return db->value(sql); }
  std::string error(const std::string& sql) const { return db->error(sql); }
  void reopen();

  TempFolder folder;
  std::string path = folder.file("merge.db");
  std::unique_ptr<SqlDb> db;
};
