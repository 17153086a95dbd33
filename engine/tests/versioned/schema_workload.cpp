/*
 * Draws a random but repeatable series of SQL statements and version-control steps, one per call
 * to next(). SchemaShape::read turns the database's catalog into plain structs, and the statement
 * builders pick tables and columns from them, so the caller has to read a new shape after each
 * step or names will be stale. next() serves queued transaction steps first, then draws a version
 * step, a new transaction or a single statement. Every choice goes through pick() on one shared
 * generator, so adding, removing or moving a draw changes all that follows for a given seed. Many
 * statements may fail by design, for instance on a constraint.
 */
#include "schema_workload.h"

#include <algorithm>

namespace versioned {
namespace {

// Above the chunker's target sizes, so that one value spans chunks of its own.
constexpr int kLargeValueMin = 2000;
// The spread is exclusive, so lengths run from 2000 to 61999.
constexpr int kLargeValueSpread = 60000;
// A bulk insert stops adding rows to a table that already holds this many.
constexpr int kBulkRowLimit = 6000;

// next() compares a queued step with this text to recognise it, so queueTransaction() must queue
// this same constant.
const char* const kRollbackToSavepoint = "ROLLBACK TO sp";

// Ready-quoted SQL literals. 'a' and 'A', or 'abc' and 'ABC', are equal in a NOCASE column or
// index and distinct elsewhere; the others cover the empty string, a trailing space and non-ASCII
// UTF-8.
const std::vector<std::string> kTexts = {"'a'", "'A'", "'b'", "'abc'", "'ABC'", "''", "'zz '", "'x y'",
                                         "'\xc3\xa9t\xc3\xa9'", "'m'", "'mid'"};

// The text of a one-column query's value: 'name' becomes name.
std::string unquoted(const std::string& value) {
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return value.substr(1, value.size() - 2);
  return value;
}

std::vector<std::string> names(SqlConnection& db, const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& line : db.rows(sql)) out.push_back(unquoted(line));
  return out;
}

// Splits one result line at its bars. Empty fields are kept, so "a||0" gives "a", "" and "0",
// which lets the caller rely on the field count.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
    out.push_back(line.substr(start, bar - start));
  }
  out.push_back(line.substr(start));
  return out;
}

// The storage class a declared type gives, by SQLite's affinity rules.
std::string affinity(const std::string& declared) {
  // The order of the tests decides when a type matches several: INT wins over CHAR. The search is
  // case-sensitive, so callers pass the type in upper case.
  if (declared.find("INT") != std::string::npos) return "INT";
  if (declared.find("CHAR") != std::string::npos || declared.find("CLOB") != std::string::npos ||
      declared.find("TEXT") != std::string::npos) {
    return "TEXT";
  }
  if (declared.find("REAL") != std::string::npos || declared.find("FLOA") != std::string::npos ||
      declared.find("DOUB") != std::string::npos) {
    return "REAL";
  }
  // A column with no declared type counts as BLOB; an unmatched name such as DECIMAL gives NUM.
  return declared.empty() || declared.find("BLOB") != std::string::npos ? "BLOB" : "NUM";
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

// Builds the shape from the catalog alone. Tables and views are sorted by name, so the same draw
// picks the same item whatever order they were created in.
SchemaShape SchemaShape::read(SqlConnection& db) {
  SchemaShape shape;
  // Both table flags come from a search in the stored CREATE text.
  const auto withoutRowid = names(db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND sql LIKE '%WITHOUT ROWID%'");
  const auto autoincrement = names(db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND sql LIKE '%AUTOINCREMENT%'");
  for (const auto& name :
       names(db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name")) {
    TableShape table{name, {}, contains(withoutRowid, name), contains(autoincrement, name), 0};
    // table_xinfo is used because table_info leaves generated columns out. There, hidden is
    // nonzero for a generated column and pk is the column's 1-based place in the key, so each is
    // compared with "0" rather than "1".
    for (const auto& line : db.rows("SELECT name, upper(type), hidden, pk, \"notnull\" FROM pragma_table_xinfo('" + name + "')")) {
      const auto f = fields(line);
      // Skips a line that did not split into the five selected values, so the indexes below stay
      // in range.
      if (f.size() != 5) continue;
      table.columns.push_back({unquoted(f[0]), affinity(unquoted(f[1])), f[2] != "0", f[3] != "0", f[4] != "0"});
    }
    const auto count = db.rows("SELECT count(*) FROM \"" + name + "\"");
    // std::stoi would throw on the text "error", so a count that could not be read becomes 0.
    table.rows = count.size() == 1 && count[0] != "error" ? std::stoi(count[0]) : 0;
    shape.tables.push_back(std::move(table));
  }
  shape.views = names(db, "SELECT name FROM sqlite_schema WHERE type = 'view' ORDER BY name");
  return shape;
}

// Returns text that can stand both in a select list and after ORDER BY. For the starting table t1
// it is "k, n", the key columns in table order.
std::string TableShape::key() const {
  if (!withoutRowid) return "rowid";
  std::string key;
  for (const auto& c : columns) {
    if (c.primaryKey) key += (key.empty() ? "" : ", ") + c.name;
  }
  return key;
}

bool SchemaShape::hasAutoincrement() const {
  return std::any_of(tables.begin(), tables.end(), [](const TableShape& t) { return t.autoincrement; });
}

// Sorts the lines as text and keeps duplicates, so two results match only if each row occurs
// equally often in both.
std::vector<std::string> sortedRows(SqlConnection& db, const std::string& sql) {
  auto rows = db.rows(sql);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The log table must stay in this list: trigger bodies insert into it, and since drops and renames
// only go to user tables, it also keeps shape.tables from becoming empty, which any() could not
// handle.
std::vector<std::string> SchemaWorkload::schema() {
  return {
      std::string("CREATE TABLE ") + kLog + "(what TEXT, x)",
      "CREATE TABLE t0(id INTEGER PRIMARY KEY, a INT, b TEXT COLLATE NOCASE, "
      "c REAL CHECK (c IS NULL OR c < 1000000), d BLOB, e AS (a * 2))",
      "CREATE TABLE t1(k TEXT NOT NULL, n INT NOT NULL, v, w TEXT, PRIMARY KEY(k, n)) WITHOUT ROWID",
      "CREATE TABLE t2(id INTEGER PRIMARY KEY, pid INT REFERENCES t0(id) ON DELETE CASCADE, a INT, b TEXT)",
  };
}

// With an empty queue, rolls 0 to 2 of 20 give a version step, 3 to 5 open a transaction and the
// rest give one statement. Because no version step is drawn while steps are queued, none can land
// inside a transaction.
SchemaStep SchemaWorkload::next(const SchemaShape& shape, const std::vector<std::string>& branches) {
  if (queued_.empty()) {
    const int roll = pick(20);
    if (roll < 3) return versionStep(shape, branches);
    if (roll < 6) queueTransaction();
  }
  // Still empty here means no transaction was opened by this call.
  if (queued_.empty()) return {SchemaStep::Kind::Statement, anyStatement(shape)};
  SchemaStep step = queued_.front();
  queued_.erase(queued_.begin());
  // A body statement is drawn when its turn comes, for the schema its predecessors left.
  if (step.sql.empty()) step.sql = anyStatement(shape);
  // A versioned file keeps AUTOINCREMENT counters in its store, where a rollback to a savepoint
  // leaves them raised (they only ever grow): the next row would get a larger rowid there.
  if (step.sql == kRollbackToSavepoint && shape.hasAutoincrement()) step.sql = "RELEASE sp";
  return step;
}

// Queues a whole transaction at once: BEGIN, one to six body statements, perhaps a savepoint and
// its rollback, then the end.
void SchemaWorkload::queueTransaction() {
  using Kind = SchemaStep::Kind;
  queued_.push_back({Kind::Statement, pick(3) == 0 ? "BEGIN IMMEDIATE" : "BEGIN"});
  const bool savepoint = pick(2) == 0;
  for (int body = 1 + pick(6); body > 0; --body) {
    // Empty SQL marks a place that next() fills when the step's turn comes.
    queued_.push_back({Kind::Statement, ""});
    // The count runs down, so with five body statements the savepoint follows the third and two
    // are left after it for the rollback to undo.
    if (savepoint && body == 3) queued_.push_back({Kind::Statement, "SAVEPOINT sp"});
  }
  if (savepoint && pick(2) == 0) queued_.push_back({Kind::Statement, kRollbackToSavepoint});
  queued_.push_back({Kind::Statement, pick(3) == 0 ? "ROLLBACK" : "COMMIT"});
}

// A case whose condition does not hold breaks out of the switch and ends as a commit, so a step
// always comes back and early runs, with few branches and no commits, mostly commit.
SchemaStep SchemaWorkload::versionStep(const SchemaShape& shape, const std::vector<std::string>& branches) {
  using Kind = SchemaStep::Kind;
  // Checkouts and hard resets are held back while this is false; plain branches, commits and reads
  // of older state go on.
  const bool mayRewind = !shape.hasAutoincrement();
  switch (pick(9)) {
    case 0: case 1:
      // The new name comes from the branch count, so a list of two gives "b2". It stays unique as
      // long as the list only grows.
      if (branches.size() < 4) {
        const Kind kind = mayRewind && pick(3) == 0 ? Kind::CheckoutNew : Kind::Branch;
        return {kind, "b" + std::to_string(branches.size())};
      }
      // Once four branches exist, these draws become checkouts instead.
      [[fallthrough]];
    case 2: case 3:
      if (mayRewind && branches.size() > 1) return {Kind::Checkout, any(branches)};
      break;
    case 4:
      if (mayRewind && commits_ > 0) return {Kind::ResetHard, ""};
      break;
    case 5:
      if (commits_ > 0) return {Kind::ReadAsOf, ""};
      break;
    case 6:
      if (branches.size() > 1) return {Kind::ReadAsOf, any(branches)};
      break;
    default:
      break;
  }
  // Raised before use, so the first message is "step 1". The counter also tells the cases above
  // that there is a commit to go back to or read.
  ++commits_;
  return {Kind::Commit, "step " + std::to_string(commits_)};
}

// Each roll range is a weight in percent: rolls 4 to 25 make 22% plain inserts. Builders given
// table may hit log; those given user never do.
std::string SchemaWorkload::anyStatement(const SchemaShape& shape) {
  const TableShape& table = any(shape.tables);
  const int roll = pick(100);
  const TableShape* userTable = anyUserTable(shape);
  // With only log left there is nothing else to work on, so a table is created whatever the roll.
  if (userTable == nullptr || roll < 4) return createTable(shape);
  const TableShape& user = *userTable;
  if (roll < 26) return insertValues(table);
  if (roll < 32) return insertSelect(table, user);
  // The limit is tested before the insert, so a table of 5999 rows can still gain up to 2999. At
  // the limit the draw turns into a delete, which brings the table down again.
  if (roll < 37) return table.rows < kBulkRowLimit ? bulkInsert(table) : remove(table);
  if (roll < 50) return update(table);
  if (roll < 54) return largeValueUpdate(user);
  if (roll < 64) return remove(table);
  if (roll < 66) return "DROP TABLE IF EXISTS " + user.name;
  if (roll < 72) return alterTable(user, shape);
  if (roll < 78) return createIndex(user);
  // The number ranges in the DROP statements match those in createIndex, createTrigger and
  // createView; change them together, or some objects could never be dropped.
  if (roll < 81) return "DROP INDEX IF EXISTS i" + number(6);
  if (roll < 85) return createTrigger(user, shape);
  if (roll < 87) return "DROP TRIGGER IF EXISTS g" + number(6);
  if (roll < 90) return createView(user);
  if (roll < 91) return "DROP VIEW IF EXISTS v" + number(4);
  // SQLite refuses VACUUM inside a transaction, so it fails when drawn as a body statement.
  if (roll < 93) return "VACUUM";
  if (roll < 95) return "PRAGMA integrity_check";
  if (roll < 96) return "PRAGMA foreign_key_check";
  return insertValues(user);
}

// The pointer leads into the given shape and is valid only as long as that lives. It is null when
// log is the only table.
const TableShape* SchemaWorkload::anyUserTable(const SchemaShape& shape) {
  std::vector<const TableShape*> tables;
  for (const auto& t : shape.tables) {
    if (t.name != kLog) tables.push_back(&t);
  }
  return tables.empty() ? nullptr : tables[static_cast<size_t>(pick(static_cast<int>(tables.size())))];
}

// The tries are bounded so that a full pool cannot loop for ever. The last name is returned
// unchecked and may be taken; with one of 8 names free, all 24 tries miss about 4 times in 100.
std::string SchemaWorkload::freshName(const char* prefix, const std::vector<std::string>& taken, int pool) {
  for (int tries = 0; tries < 3 * pool; ++tries) {
    const std::string name = prefix + number(pool);
    if (!contains(taken, name)) return name;
  }
  return prefix + number(pool);
}

// Generated columns are left out because SQLite rejects writes to them. The pointers borrow from
// table.columns.
std::vector<const ColumnShape*> SchemaWorkload::writable(const TableShape& table, bool keys) {
  std::vector<const ColumnShape*> out;
  for (const auto& c : table.columns) {
    if (!c.generated && (keys || !c.primaryKey)) out.push_back(&c);
  }
  return out;
}

std::string SchemaWorkload::createTable(const SchemaShape& shape) {
  std::vector<std::string> taken;
  for (const auto& t : shape.tables) taken.push_back(t.name);
  // Tables and views share one namespace in SQLite, so a view's name is taken as well.
  taken.insert(taken.end(), shape.views.begin(), shape.views.end());
  const std::string name = freshName("t", taken, 8);
  std::vector<std::string> parents;
  for (const auto& t : shape.tables) {
    // The foreign key below refers to (id), so only tables whose first column still has that name
    // and is in the key qualify; a renamed column rules its table out.
    if (!t.columns.empty() && t.columns[0].name == "id" && t.columns[0].primaryKey) parents.push_back(t.name);
  }
  switch (pick(6)) {
    case 0:
      return "CREATE TABLE " + name +
             "(id INTEGER PRIMARY KEY, a INT, b TEXT COLLATE NOCASE, c REAL CHECK (c IS NULL OR c < 1000000), d BLOB, "
             "e AS (a * 2) " + (pick(2) ? "STORED" : "VIRTUAL") + ")";
    case 1:
      return "CREATE TABLE " + name + "(k TEXT NOT NULL, n INT NOT NULL, v, w TEXT, PRIMARY KEY(k, n)) WITHOUT ROWID";
    case 2: {
      if (parents.empty()) break;
      const char* actions[] = {" ON DELETE CASCADE", " ON DELETE SET NULL", ""};
      return "CREATE TABLE " + name + "(id INTEGER PRIMARY KEY, pid INT REFERENCES " + any(parents) + "(id)" +
             actions[pick(3)] + ", a INT, b TEXT)";
    }
    case 3:
      return "CREATE TABLE " + name + "(id INTEGER PRIMARY KEY AUTOINCREMENT, a INT, b TEXT UNIQUE)";
    case 4: {
      const TableShape* source = anyUserTable(shape);
      if (source == nullptr) break;
      // The copy takes names and values but no keys or constraints, and a generated column becomes
      // an ordinary one.
      return "CREATE TABLE " + name + " AS SELECT * FROM " + source->name;
    }
    default:
      break;
  }
  // Also reached when a case above lacks a parent or a source. It has no key, so key() gives
  // "rowid", and d has no type, so it is read back as BLOB.
  return "CREATE TABLE " + name + "(a INT, b TEXT, d)";
}

std::string SchemaWorkload::alterTable(const TableShape& table, const SchemaShape& shape) {
  std::vector<std::string> columnNames;
  const ColumnShape* intColumn = nullptr;
  for (const auto& c : table.columns) {
    columnNames.push_back(c.name);
    // The last matching column wins; it may be part of the key.
    if (c.type == "INT" && !c.generated) intColumn = &c;
  }
  const std::string alter = "ALTER TABLE " + table.name;
  switch (pick(8)) {
    case 0: case 1: {
      // A CHECK or NOT NULL on an added column is verified through the integrity check, which a
      // versioned file answers from its chunk graph alone: such columns are not added here.
      const std::string added = alter + " ADD COLUMN " + freshName("x", columnNames, 8);
      switch (pick(6)) {
        case 0: return added + " INT DEFAULT " + number(9);
        case 1: return added + " TEXT DEFAULT 'none'";
        case 2: return added + " REAL NOT NULL DEFAULT 1.5";
        case 3:
          // Without a keyword the column is VIRTUAL, the only generated kind that ALTER TABLE can
          // add.
          if (intColumn != nullptr) return added + " AS (" + intColumn->name + " + 1)";
          return added + " BLOB";
        case 4: return added + " TEXT COLLATE NOCASE";
        default: return added;
      }
    }
    case 2: case 3:
      return alter + " RENAME COLUMN " + any(table.columns).name + " TO " + freshName("y", columnNames, 8);
    case 4: case 5: {
      // SQLite does not drop primary key columns, so they are no candidates. With none left, the
      // table is renamed instead.
      const auto candidates = writable(table, false);
      if (candidates.empty()) break;
      return alter + " DROP COLUMN " + any(candidates)->name;
    }
    default:
      break;
  }
  std::vector<std::string> taken;
  for (const auto& t : shape.tables) taken.push_back(t.name);
  taken.insert(taken.end(), shape.views.begin(), shape.views.end());
  return alter + " RENAME TO " + freshName("t", taken, 8);
}

// The two columns are drawn separately and may be the same one.
std::string SchemaWorkload::createIndex(const TableShape& table) {
  const ColumnShape& column = any(table.columns);
  const ColumnShape& other = any(table.columns);
  std::string key;
  switch (pick(7)) {
    case 0: key = column.name; break;
    case 1: key = column.name + " DESC, " + other.name; break;
    case 2: key = column.name + " COLLATE NOCASE"; break;
    case 3: key = "(" + column.name + " + 1)"; break;
    case 4: key = "lower(" + column.name + "), " + other.name + " DESC"; break;
    case 5: key = "length(" + column.name + ")"; break;
    default: key = other.name + ", " + column.name; break;
  }
  std::string where;
  switch (pick(4)) {
    case 0: where = " WHERE " + other.name + " IS NOT NULL"; break;
    case 1: where = " WHERE " + column.name + " > 10"; break;
    default: break;
  }
  // A name already in use makes this a no-op, so at most six such indexes exist at once. A UNIQUE
  // index fails if the rows already hold duplicates.
  return std::string(pick(4) == 0 ? "CREATE UNIQUE INDEX" : "CREATE INDEX") + " IF NOT EXISTS i" + number(6) + " ON " +
         table.name + "(" + key + ")" + where;
}

// The table must be a user table of the same shape: the last case dereferences anyUserTable()
// without a null test. The bodies spell out log, so they have to change along with kLog.
std::string SchemaWorkload::createTrigger(const TableShape& table, const SchemaShape& shape) {
  const std::string name = "g" + number(6);
  const std::string head = "CREATE TRIGGER IF NOT EXISTS " + name;
  const ColumnShape& column = any(table.columns);
  const std::string when = pick(3) == 0 ? " WHEN new." + column.name + " IS NOT NULL" : "";
  switch (pick(5)) {
    case 0:
      return head + " AFTER INSERT ON " + table.name + when + " BEGIN INSERT INTO log VALUES ('" + name + " insert', new." +
             column.name + "); END";
    case 1:
      // quote() turns NULL into the text NULL; without it, one NULL side would make the whole
      // concatenation NULL. A change from 5 to NULL logs "5 > NULL".
      return head + " AFTER UPDATE OF " + column.name + " ON " + table.name + " BEGIN INSERT INTO log VALUES ('" + name +
             " update', quote(old." + column.name + ") || ' > ' || quote(new." + column.name + ")); END";
    case 2:
      return head + " AFTER DELETE ON " + table.name + " BEGIN INSERT INTO log VALUES ('" + name + " delete', old." +
             column.name + "); END";
    case 3:
      // 13 lies within the range value() draws for integers, so some inserts are aborted by this
      // trigger.
      return head + " BEFORE INSERT ON " + table.name + " BEGIN SELECT RAISE(ABORT, 'refused') WHERE new." +
             column.name + " = 13; END";
    default: {
      // A trigger that writes another table, so one statement changes two trees. The triggers of
      // one event fire in the order the schema was loaded in, which on a versioned file is not the
      // order of creation: their writes add to log or add 1 to rows they pick by rowid, which gives
      // the same rows in any order.
      const TableShape& target = *anyUserTable(shape);
      for (const auto& c : target.columns) {
        // The update finds its row by rowid, which a WITHOUT ROWID table lacks, and leaves keys
        // alone so that no row moves.
        if (!target.withoutRowid && c.type == "INT" && !c.generated && !c.primaryKey) {
          return head + " AFTER UPDATE ON " + table.name + when + " BEGIN UPDATE " + target.name + " SET " + c.name +
                 " = " + c.name + " + 1 WHERE rowid = new." + column.name + "; END";
        }
      }
      return head + " AFTER UPDATE ON " + table.name + " BEGIN INSERT INTO log VALUES ('" + name + " update', old." +
             column.name + "); END";
    }
  }
}

// Half the views are aggregates, which give one row even over an empty table.
std::string SchemaWorkload::createView(const TableShape& table) {
  const std::string head = "CREATE VIEW IF NOT EXISTS v" + number(4) + " AS SELECT ";
  const ColumnShape& column = any(table.columns);
  if (pick(2) == 0) {
    return head + "count(*), count(" + column.name + "), max(" + column.name + ") FROM " + table.name;
  }
  return head + column.name + ", " + any(table.columns).name + " FROM " + table.name + " WHERE " + condition(table);
}

std::string SchemaWorkload::value(const ColumnShape& column) {
  if (!column.notNull && pick(10) == 0) return "NULL";
  const std::string& type = column.type;
  // NUM and BLOB columns get a literal of any kind, so one column can hold mixed storage classes.
  const int kind = type == "INT" ? 0 : type == "TEXT" ? 1 : type == "REAL" ? 2 : pick(4);
  switch (kind) {
    case 0:
      // The ends of the 64-bit range: adding 1 to the largest makes SQLite go over to floating
      // point.
      if (pick(20) == 0) return pick(2) ? "9223372036854775807" : "-9223372036854775808";
      return std::to_string(pick(80) - 20);
    case 1:
      return any(kTexts);
    case 2:
      // Now and then above the CHECK bound of c.
      return pick(15) == 0 ? "2000000.5" : std::to_string(pick(100) - 50) + "." + number(100);
    default:
      return pick(2) ? "x'" + std::string(pick(2) ? "00ff" : "") + "'" : "zeroblob(" + number(300) + ")";
  }
}

std::string SchemaWorkload::largeValue(const ColumnShape& column) {
  const int length = kLargeValueMin + pick(kLargeValueSpread);
  static constexpr char kDigits[] = "0123456789abcdef";
  // Random digits, not a repeated byte: content-defined chunking needs varied content to cut.
  std::string body;
  body.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) body += kDigits[pick(16)];
  if (column.type == "TEXT") return "'" + body + "'";
  // A blob literal needs two digits per byte, so 2001 digits become 2000, which is 1000 bytes.
  if (body.size() % 2) body.pop_back();
  return "x'" + body + "'";
}

std::string SchemaWorkload::insertValues(const TableShape& table) {
  const auto columns = writable(table, true);
  if (columns.empty()) return "INSERT INTO " + table.name + " DEFAULT VALUES";
  const char* verbs[] = {"INSERT", "INSERT OR IGNORE", "INSERT OR REPLACE", "REPLACE"};
  std::string sql = std::string(verbs[pick(4)]) + " INTO " + table.name + "(";
  for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + columns[i]->name;
  sql += ") VALUES ";
  for (int row = 1 + pick(4); row > 0; --row) {
    sql += "(";
    for (size_t i = 0; i < columns.size(); ++i) {
      const ColumnShape& c = *columns[i];
      std::string v;
      // This column is the rowid itself. NULL lets SQLite assign one; the small range 0 to 299
      // makes clashes likely, which gives the IGNORE and REPLACE verbs work to do.
      if (c.primaryKey && c.type == "INT" && !table.withoutRowid) {
        v = pick(3) == 0 ? "NULL" : number(300);
      } else if (pick(25) == 0 && (c.type == "TEXT" || c.type == "BLOB")) {
        v = largeValue(c);
      } else {
        v = value(c);
      }
      sql += (i ? ", " : "") + v;
    }
    sql += row > 1 ? "), " : ")";
  }
  // A prefix test: only the plain verb starts with "INSERT INTO", so the clause is not combined
  // with an OR verb.
  if (sql.rfind("INSERT INTO", 0) == 0 && pick(3) == 0) sql += " ON CONFLICT DO NOTHING";
  return sql + returning(table);
}

std::string SchemaWorkload::returning(const TableShape& table) {
  if (pick(4) != 0) return "";
  return " RETURNING " + any(table.columns).name + ", " + any(table.columns).name;
}

std::string SchemaWorkload::insertSelect(const TableShape& table, const TableShape& source) {
  // Rowid tables leave their key out and get new rowids; a WITHOUT ROWID table has to be given its
  // key.
  const auto columns = writable(table, table.withoutRowid);
  if (columns.empty() || source.columns.empty()) return insertValues(table);
  std::string target;
  std::string select;
  for (size_t i = 0; i < columns.size(); ++i) {
    // The first column is always kept, so neither list can end up empty, and a NOT NULL column is
    // never left out.
    if (i > 0 && !columns[i]->notNull && pick(3) == 0) continue;
    std::string expression = pick(5) == 0 ? value(*columns[i]) : any(source.columns).name;
    // The source column may hold NULL, which the target would refuse.
    if (columns[i]->notNull) expression = "coalesce(" + expression + ", 0)";
    target += (target.empty() ? "" : ", ") + columns[i]->name;
    select += (select.empty() ? "" : ", ") + expression;
  }
  // The source's key order fixes which rows come first, and so the rowids they get.
  const std::string order = source.key();
  return std::string(pick(2) ? "INSERT OR IGNORE" : "INSERT") + " INTO " + table.name + "(" + target + ") SELECT " +
         select + " FROM " + source.name + (pick(2) ? " WHERE " + condition(source) : "") + " ORDER BY " + order +
         " LIMIT " + std::to_string(1 + pick(60)) + returning(table);
}

// Builds 200 to 2999 rows from a counter x inside SQLite, so a short statement writes many rows.
std::string SchemaWorkload::bulkInsert(const TableShape& table) {
  const auto columns = writable(table, true);
  if (columns.empty()) return insertValues(table);
  const int rows = 200 + pick(2800);
  const int offset = pick(5000);
  std::string target;
  std::string select;
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnShape& c = *columns[i];
    std::string e;
    if (c.primaryKey && c.type == "INT" && !table.withoutRowid) {
      e = pick(2) ? "NULL" : "x + " + std::to_string(offset);
    } else if (c.type == "INT") {
      // Multiplier 3, offset 10 and modulus 50 turn x = 20 into 70 % 50 = 20; values repeat once
      // the remainders wrap.
      e = "(x * " + std::to_string(1 + pick(97)) + " + " + std::to_string(offset) + ") % " + std::to_string(50 + pick(5000));
    } else if (c.type == "TEXT") {
      // A key is different for each x: x = 5 with offset 10 gives k00015. Other text repeats on
      // purpose; modulus 4 leaves only w-0 to w-3.
      e = c.primaryKey ? "printf('k%05d', x + " + std::to_string(offset) + ")"
                       : "printf('%s-%d', 'w', (x * 7) % " + std::to_string(2 + pick(997)) + ")";
    } else if (c.type == "REAL") {
      // At most 999 / 7.0, about 142.7, which stays below the CHECK bound of c.
      e = "(x % 1000) / 7.0";
    } else {
      // Every fifth value is NULL. The multiplier is odd, so different x give different remainders
      // modulo 4294967296, and the products fit in 64 bits.
      e = "CASE WHEN x % 5 = 0 THEN NULL ELSE CAST(printf('%08x', x * 2654435761 % 4294967296) AS BLOB) END";
    }
    target += (i ? ", " : "") + c.name;
    select += (i ? ", " : "") + e;
  }
  // OR IGNORE skips a row that breaks a uniqueness, NOT NULL or CHECK rule, so one clash does not
  // lose the whole batch.
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(rows) +
         ") INSERT OR IGNORE INTO " + table.name + "(" + target + ") SELECT " + select + " FROM c";
}

std::string SchemaWorkload::update(const TableShape& table) {
  const auto columns = writable(table, pick(6) == 0);
  // The fallbacks run one way, from largeValueUpdate to update to remove, so they cannot loop.
  if (columns.empty()) return remove(table);
  const ColumnShape& column = *any(columns);
  std::string set;
  switch (pick(3)) {
    case 0:
      set = column.name + " = " + value(column);
      break;
    case 1:
      set = column.type == "INT" || column.type == "REAL" ? column.name + " = " + column.name + " + " + number(5)
                                                          : column.name + " = " + column.name + " || 'x'";
      break;
    default: {
      const ColumnShape& other = *any(columns);
      // When both draws give the same column it is set only once.
      set = column.name + " = " + value(column) + (other.name != column.name ? ", " + other.name + " = " + value(other) : "");
    }
  }
  return "UPDATE " + table.name + " SET " + set + " WHERE " + condition(table) + returning(table);
}

std::string SchemaWorkload::largeValueUpdate(const TableShape& table) {
  std::vector<const ColumnShape*> wide;
  for (const auto* c : writable(table, false)) {
    if (c->type == "TEXT" || c->type == "BLOB") wide.push_back(c);
  }
  if (wide.empty()) return update(table);
  const ColumnShape& column = *any(wide);
  // A few rows only, chosen in key order: a large value in every row would make each step slow.
  const std::string key = table.key();
  // The subquery carries the ORDER BY and LIMIT because a plain UPDATE takes them only in special
  // SQLite builds. For t1 it reads "(k, n) IN (SELECT k, n ...", a row-value comparison.
  return "UPDATE " + table.name + " SET " + column.name + " = " + largeValue(column) + " WHERE (" + key + ") IN (SELECT " +
         key + " FROM " + table.name + " WHERE " + condition(table) + " ORDER BY " + key + " LIMIT " +
         std::to_string(1 + pick(3)) + ")";
}



std::string SchemaWorkload::remove(const TableShape& table) {
  // Without a WHERE, SQLite may clear the tree in one go instead of deleting row by row.
  if (pick(30) == 0) return "DELETE FROM " + table.name;
  return "DELETE FROM " + table.name + " WHERE " + condition(table) + returning(table);
}

// The text may contain a bare OR, so it must stand alone after WHERE; joining it to another term
// needs parentheses.
std::string SchemaWorkload::condition(const TableShape& table) {
  const ColumnShape& column = any(table.columns);
  const std::string& name = column.name;
  if (column.type == "INT" || column.type == "REAL") {
    const int low = pick(5200) - 100;
    switch (pick(4)) {
      // Spans up to 2000 consecutive values from a start between -100 and 5099, wide enough to
      // take out long runs of bulk-inserted rows.
      case 0: return name + " BETWEEN " + std::to_string(low) + " AND " + std::to_string(low + pick(2000));
      // The bounds are drawn separately; a reversed pair such as 40 and 12 matches nothing.
      case 1: return name + " BETWEEN " + number(60) + " AND " + number(60);
      case 2: return name + " % " + std::to_string(2 + pick(5)) + " = " + number(2);
      default: return name + " IS NULL OR " + name + " = " + number(40);
    }
  }
  if (column.type == "TEXT") {
    switch (pick(3)) {
      case 0: return name + " = " + any(kTexts);
      case 1: return name + " > " + any(kTexts);
      default: return "length(" + name + ") > " + number(12);
    }
  }
  return pick(2) ? name + " IS NULL" : "typeof(" + name + ") = 'blob'";
}

}  // namespace versioned
