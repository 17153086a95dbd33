// The queries of every constraint detector answered in one walk over a table's changed rows.
//
// Each detector asks its own queries of the rows a merge changed (violation_detect.h), and asked
// alone each reads every changed row again through the SQL engine, by its key: five detectors read
// the changed leaves five times, and once the changed leaves outgrow the node cache every read is
// a read of the file. The walk reads each changed row once, while the tree diff that found it
// still holds its leaf, with statements that compute every query's condition and values together;
// the rows where a condition holds are kept with their values until their detector asks.
//
// A condition is computed as CASE WHEN (condition) THEN 1 ELSE 0 END, the truth the WHERE clause
// of a query of its own gives it. The queries of one statement stay within the SQL engine's limit
// on result columns; a query too wide for a statement of its own is left to read the rows itself.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "merge/violation_detect.h"
#include "sqlite3.h"

// A changed row where a query's condition holds: its place in the table's changed rows and the
// values of the query's extras (owned).
struct CheckedRow {
  size_t row = 0;
  std::vector<sqlite3_value*> values;
};

class ChangedRowChecks {
 public:
  ChangedRowChecks() = default;
  ~ChangedRowChecks();
  ChangedRowChecks(const ChangedRowChecks&) = delete;
  ChangedRowChecks& operator=(const ChangedRowChecks&) = delete;

  // Prepares the statements that read one row of the table for all the queries (a query listed
  // twice is answered once).
  int prepare(sqlite3* db, const char* table, const TableKey& key, const std::vector<OffenderQuery>& queries);
  // Reads the changed row at `index` of the table's list and keeps it for each query it offends.
  int check(sqlite3* db, const char* table, const TableKey& key, size_t index, const StoredRow& row);
  // Finalizes the statements; the answers stay.
  void finish();
  // The offending rows of the query in key order; null when the walk did not answer it.
  const std::vector<CheckedRow>* offenders(const OffenderQuery& query) const;

 private:
  struct Answer {
    std::vector<CheckedRow>* rows;
    int extras;
  };
  struct Statement {
    sqlite3_stmt* statement = nullptr;
    std::vector<Answer> answers;  // in the order of their columns
  };
  std::map<std::string, std::vector<CheckedRow>> answers_;
  std::vector<Statement> statements_;
};
