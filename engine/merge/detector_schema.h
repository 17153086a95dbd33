// What the constraint detectors read of the main schema: whether any constraint is declared, the
// user tables, each table's key, and the rows of the pragmas they ask about each table. Read on
// first use through SQL, and kept for the connection while the schema's mark stays equal
// (btree/schema_mark.h), so that a detection after a small merge does not prepare a score of
// statements to learn what the last one learnt.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "btree/schema_mark.h"
#include "merge/violation_detect.h"
#include "sqlite3.h"

class DetectorSchema {
 public:
  DetectorSchema() = default;
  ~DetectorSchema();
  DetectorSchema(const DetectorSchema&) = delete;
  DetectorSchema& operator=(const DetectorSchema&) = delete;

  // Whether a user table's CREATE text holds a word a constraint needs, or a unique index exists.
  int constraintsDeclared(sqlite3* db, bool* any);

  // As DetectCatalogs answers them.
  using UserTable = DetectCatalogs::UserTable;
  using SchemaRows = DetectCatalogs::SchemaRows;
  int userTables(sqlite3* db, const std::vector<UserTable>** tables);
  // Kept with a failure the schema causes (no key, a gap in its positions), not with another.
  int tableKey(sqlite3* db, const std::string& table, const TableKey** key);
  int schemaRows(sqlite3* db, const char* format, const std::string& table, const SchemaRows** rows);

  SchemaMark mark;  // of the schema these reads answer for

 private:
  int declared_ = -1;  // the probe's answer, -1 before it ran
  bool userTablesRead_ = false;
  std::vector<UserTable> userTables_;
  std::map<std::string, std::pair<int, TableKey>> keys_;
  std::map<std::string, SchemaRows> schemaRows_;
};

// The connection's kept reads for its main schema as it stands: those kept while the mark is
// unchanged, else new ones kept in their place (an older set lives on with whoever holds it).
// Without a versioned main database, reads of its own that nothing keeps. A statement begins the
// read first, as the detectors' statements would, so that the mark is taken of the schema SQL
// sees (another connection's commit is taken in there). Null with that statement's failure in *rc.
std::shared_ptr<DetectorSchema> connectionDetectorSchema(sqlite3* db, int* rc);
