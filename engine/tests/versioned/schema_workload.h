// Random statements over a schema that changes while they run: tables created, altered (columns
// added, renamed and dropped, tables renamed) and dropped; plain, unique, partial and expression
// indexes; generated columns, CHECK and FOREIGN KEY constraints; triggers and views; INSERT ...
// SELECT, RETURNING, recursive bulk inserts of thousands of rows, values of tens of KB and range
// deletes that merge tree nodes; VACUUM and integrity checks; transactions with savepoints; and,
// between transactions, version-control commands. Each statement is drawn for the schema as it
// stands (read back from the database after every step), so the same seed over the same
// database gives the same sequence.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "sql_connection.h"

namespace versioned {

struct ColumnShape {
  std::string name;
  std::string type;  // the affinity its declared type gives: "INT", "TEXT", "REAL", "NUM" or "BLOB"
  bool generated = false;
  bool primaryKey = false;
  bool notNull = false;
};

struct TableShape {
  std::string name;
  std::vector<ColumnShape> columns;
  bool withoutRowid = false;
  bool autoincrement = false;
  int rows = 0;

  // The columns that name a row: its rowid, or a WITHOUT ROWID table's key.
  std::string key() const;
};

// What a database holds, as the statements need to know it.
struct SchemaShape {
  std::vector<TableShape> tables;  // user tables, by name
  std::vector<std::string> views;

  static SchemaShape read(SqlConnection& db);
  bool hasAutoincrement() const;
};

struct SchemaStep {
  enum class Kind {
    Statement,    // run on both files; RETURNING rows compare as sets
    Commit,       // vask_commit of everything; the reference keeps a copy
    Branch,       // vask_branch at the head, named in sql
    CheckoutNew,  // vask_checkout('-b') of a branch at the head, named in sql
    Checkout,     // vask_checkout of the branch named in sql
    ResetHard,    // vask_reset('--hard')
    ReadAsOf,     // every table read at an earlier commit (sql empty) or on the branch named in sql,
                  // against the copy kept of it
  };
  Kind kind = Kind::Statement;
  std::string sql;
};

class SchemaWorkload {
 public:
  // The table triggers write to. They fire in the order the schema was loaded in, which on a
  // versioned file is not the order of creation, so its rows' order (and rowids) may differ: it
  // is never a source of rows nor a target chosen by rowid.
  static constexpr const char* kLog = "log";

  explicit SchemaWorkload(unsigned seed) : random_(seed) {}

  // The tables every run starts with.
  static std::vector<std::string> schema();

  // The next step for the database as it stands; version commands come only between transactions,
  // and never rewind while an AUTOINCREMENT table is there (its counter outlives a checkout or a
  // rollback to a savepoint).
  SchemaStep next(const SchemaShape& shape, const std::vector<std::string>& branches);

 private:
  int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  std::string number(int below) { return std::to_string(pick(below)); }
  template <typename T>
  const T& any(const std::vector<T>& items) { return items[static_cast<size_t>(pick(static_cast<int>(items.size())))]; }

  void queueTransaction();
  SchemaStep versionStep(const SchemaShape& shape, const std::vector<std::string>& branches);
  std::string anyStatement(const SchemaShape& shape);
  std::string createTable(const SchemaShape& shape);
  std::string alterTable(const TableShape& table, const SchemaShape& shape);
  std::string createIndex(const TableShape& table);
  std::string createTrigger(const TableShape& table, const SchemaShape& shape);
  std::string createView(const TableShape& table);
  std::string insertValues(const TableShape& table);
  std::string insertSelect(const TableShape& table, const TableShape& source);
  std::string bulkInsert(const TableShape& table);
  std::string update(const TableShape& table);
  std::string largeValueUpdate(const TableShape& table);
  std::string remove(const TableShape& table);
  std::string returning(const TableShape& table);
  std::string condition(const TableShape& table);
  std::string value(const ColumnShape& column);
  std::string largeValue(const ColumnShape& column);
  const TableShape* anyUserTable(const SchemaShape& shape);
  std::string freshName(const char* prefix, const std::vector<std::string>& taken, int pool);
  std::vector<const ColumnShape*> writable(const TableShape& table, bool keys);

  std::mt19937 random_;
  std::vector<SchemaStep> queued_;
  int commits_ = 0;
};

// The order-free content of a table or view: its rows, sorted.
std::vector<std::string> sortedRows(SqlConnection& db, const std::string& sql);

}  // namespace versioned
