#include "contents_dump.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "sqlite_api.h"

namespace {

const SqliteApi& apiOf(DumpLibrary library) {
  return library == DumpLibrary::kEngine ? engineSqliteApi() : stockSqliteApi();
}

std::string hex(const void* data, int length) {
  std::string out;
  char pair[3];
  for (int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", static_cast<const unsigned char*>(data)[i]);
    out += pair;
  }
  return out;
}

std::string valueOf(const SqliteApi& api, SqlStmt* statement, int column) {
  char text[64];
  switch (api.column_type(statement, column)) {
    case 1:
      std::snprintf(text, sizeof text, "i%" PRId64, api.column_int64(statement, column));
      return text;
    case 2: {
      const double real = api.column_double(statement, column);
      uint64_t bits = 0;
      std::memcpy(&bits, &real, sizeof bits);
      std::snprintf(text, sizeof text, "r%016" PRIx64, bits);
      return text;
    }
    case 3: {
      const unsigned char* bytes = api.column_text(statement, column);
      return "t" + hex(bytes, api.column_bytes(statement, column));
    }
    case 4: {
      const void* bytes = api.column_blob(statement, column);
      return "b" + hex(bytes, api.column_bytes(statement, column));
    }
    default:
      return "n";
  }
}

// Every row of the query, each value exact, joined by "|"; a failing query gives its error.
std::vector<std::string> rowsOf(const SqliteApi& api, SqlDb* db, const std::string& sql) {
  std::vector<std::string> rows;
  SqlStmt* statement = nullptr;
  if (api.prepare(db, sql.c_str(), -1, &statement, nullptr) != 0) return {"error: " + std::string(api.errmsg(db))};
  int rc;
  while ((rc = api.step(statement)) == 100) {
    std::string row;
    for (int column = 0; column < api.column_count(statement); ++column) {
      row += (column > 0 ? "|" : "") + valueOf(api, statement, column);
    }
    rows.push_back(row);
  }
  if (rc != 101) rows.push_back("error: " + std::string(api.errmsg(db)));
  api.finalize(statement);
  return rows;
}

std::vector<std::string> textsOf(const SqliteApi& api, SqlDb* db, const std::string& sql) {
  std::vector<std::string> texts;
  SqlStmt* statement = nullptr;
  if (api.prepare(db, sql.c_str(), -1, &statement, nullptr) != 0) return {};
  while (api.step(statement) == 100) {
    const unsigned char* text = api.column_text(statement, 0);
    texts.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
  }
  api.finalize(statement);
  return texts;
}

std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

void* referenceOpen(const std::string& path) {
  SqlDb* db = nullptr;
  stockSqliteApi().open(path.c_str(), &db, 0x2 | 0x4, nullptr);  // read-write, create
  return db;
}

void referenceClose(void* db) { stockSqliteApi().close(static_cast<SqlDb*>(db)); }

std::string referenceExec(void* db, const std::string& sql) {
  const SqliteApi& api = stockSqliteApi();
  return api.exec(static_cast<SqlDb*>(db), sql.c_str()) == 0 ? "" : api.errmsg(static_cast<SqlDb*>(db));
}

std::vector<std::string> dumpContents(DumpLibrary library, void* handle) {
  const SqliteApi& api = apiOf(library);
  auto* db = static_cast<SqlDb*>(handle);
  std::vector<std::string> out =
      textsOf(api, db,
              "SELECT type || '|' || name || '|' || tbl_name || '|' || sql FROM sqlite_schema WHERE sql IS NOT NULL "
              "ORDER BY type, name");
  for (const std::string& table : textsOf(
           api, db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name")) {
    const std::vector<std::string> keyed =
        textsOf(api, db, "SELECT count(*) FROM pragma_table_info(" + quoted(table) + ") WHERE pk > 0");
    const std::vector<std::string> names =
        textsOf(api, db, "SELECT name FROM pragma_table_info(" + quoted(table) + ")");
    std::string rowid;
    if (!keyed.empty() && keyed[0] == "0") {
      for (const char* alias : {"rowid", "_rowid_", "oid"}) {
        if (std::find(names.begin(), names.end(), alias) == names.end()) {
          rowid = std::string(alias) + ", ";
          break;
        }
      }
    }
    std::vector<std::string> rows = rowsOf(api, db, "SELECT " + rowid + "* FROM " + quoted(table));
    std::sort(rows.begin(), rows.end());
    for (const std::string& row : rows) out.push_back(table + ": " + row);
  }
  return out;
}
