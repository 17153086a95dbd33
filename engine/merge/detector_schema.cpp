/*
 * Reads facts of the main schema through SQL once and answers later calls from memory.
 * connectionDetectorSchema begins a read, compares the schema's mark with that of the set held in
 * the btree's slot, and hands out either that set or an empty one put in its place. The reading
 * methods then fill their own part of the set on first call. A part is stored only after its read
 * has succeeded, except for the two key failures that tableKey keeps, so a failed read is tried
 * again. Pointers handed out lead into the set, so a caller must hold its shared pointer while
 * using them.
 */
#include "merge/detector_schema.h"

#include "btree/prolly_btree.h"

namespace {

// The words are looked for anywhere in the upper-cased text, so a column named checked_at already
// counts as CHECK: a yes means that a constraint is possible, not that there is one.
constexpr const char* kConstraintProbe =
    "SELECT 1 FROM main.sqlite_master WHERE (type='table' AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'vask_%' "
    "AND sql IS NOT NULL AND (instr(upper(sql), 'REFERENCES')>0 OR instr(upper(sql), 'CHECK')>0 OR "
    "instr(upper(sql), 'UNIQUE')>0 OR instr(upper(sql), 'NOT NULL')>0 OR instr(upper(sql), 'STRICT')>0)) OR "
    "(type='index' AND sql IS NOT NULL AND instr(upper(sql), 'CREATE UNIQUE INDEX')>0) LIMIT 1";

// Reads nothing; running it begins the read of the main database and checks the parsed schema
// against the stored one, reloading it when another connection changed it.
constexpr const char* kBeginRead = "SELECT 1 FROM main.sqlite_master LIMIT 0";

void freeSchemaRows(DetectorSchema::SchemaRows* rows) {
  for (auto& row : *rows) {
    for (sqlite3_value* value : row) sqlite3_value_free(value);
  }
  rows->clear();
}

// Steps once only, because the callers need no more than whether a first row exists. The finalize
// runs on every path, and the first failure wins over its code.
int runStatement(sqlite3* db, const char* sql, bool* row) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    *row = rc == SQLITE_ROW;
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  const int finished = sqlite3_finalize(statement);
  return rc != SQLITE_OK ? rc : finished;
}

// The btree's slot holds a shared owner of the kept reads.
void freeKept(void* kept) { delete static_cast<std::shared_ptr<DetectorSchema>*>(kept); }

}  // namespace

DetectorSchema::~DetectorSchema() {
  for (auto& query : schemaRows_) freeSchemaRows(&query.second);
}

int DetectorSchema::constraintsDeclared(sqlite3* db, bool* any) {
  if (declared_ < 0) {
    bool row = false;
    const int rc = runStatement(db, kConstraintProbe, &row);
    if (rc != SQLITE_OK) return rc;
    declared_ = row ? 1 : 0;
  }
  *any = declared_ == 1;
  return SQLITE_OK;
}

int DetectorSchema::userTables(sqlite3* db, const std::vector<UserTable>** tables) {
  *tables = &userTables_;
  if (userTablesRead_) return SQLITE_OK;
  sqlite3_stmt* statement = nullptr;
  int rc = prepareFormatted(db, &statement,
                            "SELECT name, sql FROM main.sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%%' "
                            "AND name NOT LIKE 'vask_%%'");
  std::vector<UserTable> read;
  while (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
    rc = SQLITE_OK;
    // A null sql is stored as an empty text with the flag false, which keeps it apart from a text
    // that is really empty.
    if (name != nullptr) read.push_back({name, sql != nullptr ? sql : "", sql != nullptr});
  }
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  const int finished = sqlite3_finalize(statement);
  if (rc == SQLITE_OK) rc = finished;
  if (rc != SQLITE_OK) return rc;
  // Moved in only after the whole read succeeded, so a list cut short by an error is not taken for
  // the full one later.
  userTables_ = std::move(read);
  userTablesRead_ = true;
  return SQLITE_OK;
}

int DetectorSchema::tableKey(sqlite3* db, const std::string& table, const TableKey** key) {
  auto found = keys_.find(table);
  if (found == keys_.end()) {
    TableKey loaded;
    const int rc = loadTableKey(db, table.c_str(), &loaded);
    // A table without a key or with a broken one stays so with the schema; any other failure is
    // the moment's and is not kept.
    if (rc != SQLITE_OK && rc != SQLITE_NOTFOUND && rc != SQLITE_CORRUPT) return rc;
    // The code is kept beside the key, so a kept failure comes back without another load. A
    // std::map does not move its elements, so pointers given out earlier survive this insertion.
    found = keys_.emplace(table, std::make_pair(rc, std::move(loaded))).first;
  }
  *key = &found->second.second;
  return found->second.first;
}

int DetectorSchema::schemaRows(sqlite3* db, const char* format, const std::string& table, const SchemaRows** rows) {
  char* formatted = sqlite3_mprintf(format, table.c_str());
  if (formatted == nullptr) return SQLITE_NOMEM;
  const std::string sql = formatted;
  sqlite3_free(formatted);
  auto found = schemaRows_.find(sql);
  if (found == schemaRows_.end()) {
    SchemaRows read;
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
      rc = SQLITE_OK;
      read.emplace_back();
      for (int i = 0; rc == SQLITE_OK && i < sqlite3_column_count(statement); i++) {
        // A column's value lasts only until the next step, hence the duplicate, which
        // freeSchemaRows releases later. It is pushed before the null test; sqlite3_value_free
        // ignores a null.
        read.back().push_back(sqlite3_value_dup(sqlite3_column_value(statement, i)));
        if (read.back().back() == nullptr) rc = SQLITE_NOMEM;
      }
    }
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    const int finished = sqlite3_finalize(statement);
    if (rc == SQLITE_OK) rc = finished;
    if (rc != SQLITE_OK) {
      freeSchemaRows(&read);
      return rc;
    }
    found = schemaRows_.emplace(sql, std::move(read)).first;
  }
  *rows = &found->second;
  return SQLITE_OK;
}

std::shared_ptr<DetectorSchema> connectionDetectorSchema(sqlite3* db, int* rc) {
  *rc = SQLITE_OK;
  ProllyBtree* p = mainProllyBtree(db);
  if (p == nullptr) return std::make_shared<DetectorSchema>();
  bool row = false;
  *rc = runStatement(db, kBeginRead, &row);
  if (*rc != SQLITE_OK) return nullptr;
  const SchemaMark now = schemaMarkOf(p, 0);
  auto* kept = static_cast<std::shared_ptr<DetectorSchema>*>(p->derivedSchema);
  if (kept != nullptr && (*kept)->mark == now) return *kept;
  auto fresh = std::make_shared<DetectorSchema>();
  fresh->mark = now;
  if (kept == nullptr) {
    // The slot's holder is allocated once per btree. Later schema changes assign a new set into
    // it, which drops only the slot's own reference to the old one.
    kept = new std::shared_ptr<DetectorSchema>();
    p->derivedSchema = kept;
    p->xFreeDerivedSchema = freeKept;
  }
  *kept = fresh;
  return fresh;
}
