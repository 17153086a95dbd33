// One table of SQLite's C interface, filled once from our library and once from the unpatched
// reference library, so a benchmark or a parity test runs the same code against both. The two
// libraries' types differ in name, so handles cross this table as opaque pointers.
#pragma once

#include <cstdint>

struct SqlDb;
struct SqlStmt;

struct SqliteApi {
  const char* name;  // "vaskmere" or "stock"
  const char* (*libversion)();
  int (*open)(const char* path, SqlDb** db, int flags, const char* vfs);
  int (*close)(SqlDb* db);
  int (*exec)(SqlDb* db, const char* sql);  // discards rows; the message is in errmsg()
  const char* (*errmsg)(SqlDb* db);
  int (*changes)(SqlDb* db);
  int (*prepare)(SqlDb* db, const char* sql, int length, SqlStmt** stmt, const char** tail);
  int (*step)(SqlStmt* stmt);
  int (*reset)(SqlStmt* stmt);
  int (*finalize)(SqlStmt* stmt);
  int (*bind_null)(SqlStmt* stmt, int index);
  int (*bind_int64)(SqlStmt* stmt, int index, int64_t value);
  int (*bind_double)(SqlStmt* stmt, int index, double value);
  int (*bind_text)(SqlStmt* stmt, int index, const char* text, int length);  // copied
  int (*bind_blob)(SqlStmt* stmt, int index, const void* data, int length);  // copied
  int (*column_count)(SqlStmt* stmt);
  const char* (*column_name)(SqlStmt* stmt, int column);
  int (*column_type)(SqlStmt* stmt, int column);
  int64_t (*column_int64)(SqlStmt* stmt, int column);
  double (*column_double)(SqlStmt* stmt, int column);
  const unsigned char* (*column_text)(SqlStmt* stmt, int column);
  const void* (*column_blob)(SqlStmt* stmt, int column);
  int (*column_bytes)(SqlStmt* stmt, int column);
};

// Our library (the engine's SQLite).
const SqliteApi& engineSqliteApi();
// The unpatched reference build of the same SQLite release.
const SqliteApi& stockSqliteApi();
