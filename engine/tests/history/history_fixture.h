// A versioned file for the history tables' tests, with commits made through vask_commit at fixed
// dates and the hashes they return.
#pragma once

#include <string>
#include <vector>

#include "vc_fixture.h"
#include "vc_sql_fixture.h"

class HistoryFile : public ::testing::Test {
 protected:
  // Commits every table with the message at 2024-01-<day> 00:00:00 UTC; the new commit's hash.
  std::string commitAll(const std::string& message, int day);
  // The rows of a query joined by spaces.
  std::string joined(const std::string& sql) const;
  // Closes the connection and opens the file again.
  void reopen();

  TempFolder folder;
  std::unique_ptr<SqlDb> db = std::make_unique<SqlDb>(folder.file("history.db"));
};
