// The constraint violations a connection has recorded for tables t and p, each row prefixed with its
// table's name, in the tables' order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merge/violation_tables.h"
#include "vc/user_table_modules.h"
#include "vc_sql_fixture.h"

inline std::vector<std::string> recordedViolations(const SqlDb& db) {
  EXPECT_EQ(vaskmereForEachUserTable(db.get(), "vask_constraint_violations_", vaskmereViolationRowsModule()),
            SQLITE_OK);
  std::vector<std::string> all;
  for (const char* table : {"t", "p"}) {
    for (const auto& row : db.rows(std::string("SELECT * FROM vask_constraint_violations_") + table)) {
      all.push_back(std::string(table) + "|" + row);
    }
  }
  return all;
}
