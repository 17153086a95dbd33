// The history every rebase test starts from, on a real file: t(id INTEGER PRIMARY KEY, a, b) with
// the index t_b on b and two rows committed as "base"; the branch feature adds row 3 ("m1") and
// changes b of row 2 ("m2"); main changes a of row 1 ("on main"). The session is on feature.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vc_fixture.h"
#include "vc_sql_fixture.h"

extern const char* const kRebaseHistorySql;

class RebaseHistory : public ::testing::Test {
 protected:
  using Rows = std::vector<std::string>;

  void SetUp() override { db->exec(kRebaseHistorySql); }
  std::string call(const std::string& sql) { return db->value("SELECT " + sql); }
  Rows log(const std::string& branch = "feature") {
    return db->rows("SELECT message FROM vask_log WHERE revision = '" + branch + "'");
  }
  Rows branches() { return db->rows("SELECT name FROM vask_branches ORDER BY name"); }
  Rows table() { return db->rows("SELECT * FROM t ORDER BY id"); }
  void reopen() {
    db.reset();
    db = std::make_unique<SqlDb>(path);
  }

  TempFolder folder;
  std::string path = folder.file("rebase.db");
  std::unique_ptr<SqlDb> db = std::make_unique<SqlDb>(path);
  const std::string done = "Successfully rebased and updated refs/heads/feature";
  const Rows rebasedRows{"1|main|b1", "2|a2|f2", "3|a3|z"};
};
