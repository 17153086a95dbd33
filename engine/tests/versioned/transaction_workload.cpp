/*
 * Builds random SQL from one seeded generator without ever touching a database. next() hands out
 * queued steps and refills an empty queue with one step from anyStep() or with a whole
 * transaction, whose body is again made of anyStep() results. The builders draw from small ranges,
 * so keys collide often, and they do not know what earlier steps left behind, so statements may
 * fail. Each draw advances the shared generator, compareNow() included: adding, dropping or moving
 * one changes what a seed gives from there on.
 */
#include "transaction_workload.h"

namespace versioned {
namespace {

// Above the chunk store's drain threshold (1 MiB): such a row reaches the log before its commit.
constexpr int kLargeRowBase = 1050000;
// Large rows have 1,050,000 to 1,299,999 characters, and 1 MiB is 1,048,576; a smaller base could
// let some stay under the threshold.
constexpr int kLargeRowSpread = 250000;

const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "omega", "kappa"};
constexpr int kWordCount = 6;

}  // namespace

// The list has to run in order, since indexes and triggers name earlier tables. The titles that
// u_audit writes, such as u12, are what the content query 'title:u*' finds; w_gone turns a deleted
// row with a = 3 into a box with x from 3 to 4.
std::vector<std::string> TransactionWorkload::schema() {
  return {
      "CREATE TABLE u(id INTEGER PRIMARY KEY, k INT UNIQUE, n INT NOT NULL, c INT CHECK (c BETWEEN 0 AND 50), s TEXT)",
      "CREATE INDEX u_s ON u(s)",
      "CREATE TABLE w(a INT, b TEXT, v INT, PRIMARY KEY(a, b)) WITHOUT ROWID",
      "CREATE UNIQUE INDEX w_v ON w(v)",
      "CREATE TABLE audit(id INTEGER PRIMARY KEY, what TEXT, n INT)",
      "CREATE TABLE big(id INTEGER PRIMARY KEY, body)",
      "CREATE VIRTUAL TABLE ft USING fts5(title, body)",
      "CREATE VIRTUAL TABLE rt USING rtree(id, x0, x1, y0, y1)",
      // Each RAISE kind on its own trigger value of n; 7 skips the row silently.
      "CREATE TRIGGER u_abort BEFORE INSERT ON u WHEN new.n = 13 BEGIN SELECT RAISE(ABORT, 'unlucky'); END",
      "CREATE TRIGGER u_rollback BEFORE INSERT ON u WHEN new.n = 99 BEGIN SELECT RAISE(ROLLBACK, 'undone'); END",
      "CREATE TRIGGER u_ignore BEFORE INSERT ON u WHEN new.n = 7 BEGIN SELECT RAISE(IGNORE); END",
      "CREATE TRIGGER u_fail BEFORE UPDATE ON u WHEN new.n = 66 BEGIN SELECT RAISE(FAIL, 'failed'); END",
      // Triggers that write the virtual tables, so a failing statement has virtual-table writes to undo.
      "CREATE TRIGGER u_audit AFTER INSERT ON u BEGIN INSERT INTO audit(what, n) VALUES ('u', new.n); "
      "INSERT INTO ft(title, body) VALUES ('u' || new.id, new.s); END",
      "CREATE TRIGGER w_gone AFTER DELETE ON w BEGIN INSERT INTO rt VALUES (NULL, old.a, old.a + 1, 0, 1); END",
  };
}

// The ORDER BY clauses keep the query plan from showing in the results. The MATCH queries read the
// full-text index and the plain ft query the stored text, so a fault in either shows. sqlite_stat1
// is absent before the first ANALYZE and after a drop; its query then fails, which is compared
// like any other result.
std::vector<std::string> TransactionWorkload::contentQueries() {
  return {
      "SELECT * FROM u ORDER BY id",
      "SELECT * FROM w ORDER BY a, b",
      "SELECT * FROM audit ORDER BY id",
      "SELECT id, length(body), substr(body, 1, 12), substr(body, -12) FROM big ORDER BY id",
      "SELECT rowid, title, body FROM ft ORDER BY rowid",
      "SELECT rowid FROM ft WHERE ft MATCH 'alpha OR omega' ORDER BY rowid",
      "SELECT rowid FROM ft WHERE ft MATCH 'title:u*' ORDER BY rowid",
      "SELECT * FROM rt ORDER BY id",
      "SELECT id FROM rt WHERE x0 <= 5 AND x1 >= 3 ORDER BY id",
      "SELECT * FROM sqlite_stat1 ORDER BY tbl, idx",
      "SELECT type, name, tbl_name FROM sqlite_schema ORDER BY name",  // versioned files keep canonical SQL text
  };
}

std::vector<std::string> TransactionWorkload::finalChecks() {
  return {"PRAGMA integrity_check", "INSERT INTO ft(ft) VALUES ('integrity-check')", "SELECT rtreecheck('rt')"};
}

WorkloadStep TransactionWorkload::next() {
  if (queued_.empty()) {
    if (pick(4) == 0) {
      // This queues at least a start, one body step and an end, so the queue has a front below.
      queueTransaction();
    } else {
      queued_.push_back(anyStep());
    }
  }
  WorkloadStep step = queued_.front();
  queued_.pop_front();
  return step;
}

void TransactionWorkload::queueTransaction() {
  using Kind = WorkloadStep::Kind;
  const bool bySavepoint = pick(4) == 0;
  const char* const begins[] = {"BEGIN", "BEGIN DEFERRED", "BEGIN IMMEDIATE"};
  // The name t is not among the s0 to s2 of controlStatement(), so no body step names it, though a
  // plain ROLLBACK or COMMIT still ends it.
  queued_.push_back({Kind::Statement, bySavepoint ? "SAVEPOINT t" : begins[pick(3)]});
  if (pick(2) == 0) queued_.push_back({Kind::Query, readQuery()});
  // One to eight steps, which may include a COMMIT, a ROLLBACK or a reopen; the end queued below
  // can then find its transaction gone and fail.
  for (int body = 1 + pick(8); body > 0; --body) queued_.push_back(anyStep());
  if (!bySavepoint) {
    // END is another word for COMMIT, so the two outcomes are equally likely.
    const char* const ends[] = {"COMMIT", "ROLLBACK", "ROLLBACK", "END"};
    queued_.push_back({Kind::Statement, ends[pick(4)]});
  } else if (pick(2) == 0) {
    queued_.push_back({Kind::Statement, "RELEASE t"});
  } else {
    // ROLLBACK TO undoes the changes but leaves t open; the RELEASE closes it.
    queued_.push_back({Kind::Statement, "ROLLBACK TO t"});
    queued_.push_back({Kind::Statement, "RELEASE t"});
  }
}

WorkloadStep TransactionWorkload::anyStep() {
  using Kind = WorkloadStep::Kind;
  // The limits are cumulative and must ascend: a kind's share is the gap to the limit before it,
  // so u gets 26 rolls (14 to 39) and reopening the last 2.
  const int roll = pick(100);
  if (roll < 14) return {Kind::Statement, controlStatement()};
  if (roll < 40) return {Kind::Statement, uStatement()};
  if (roll < 48) return {Kind::Statement, wStatement()};
  if (roll < 62) return {Kind::Statement, ftsStatement()};
  if (roll < 70) return {Kind::Statement, rtreeStatement()};
  if (roll < 80) return {Kind::Statement, bigStatement()};
  if (roll < 90) return {Kind::Query, readQuery()};
  if (roll < 93) {
    const char* const analyze[] = {"ANALYZE", "ANALYZE u", "ANALYZE big", "ANALYZE w"};
    return {Kind::Statement, analyze[pick(4)]};
  }
  if (roll < 98) return {Kind::Statement, schemaStatement()};
  // This can fall inside an open transaction, which SQLite rolls back when the connection closes.
  return {Kind::Reopen, ""};
}

std::string TransactionWorkload::words() {
  std::string text = kWords[pick(kWordCount)];
  for (int extra = pick(3); extra > 0; --extra) text += std::string(" ") + kWords[pick(kWordCount)];
  return "'" + text + "'";
}

// verbs[0] has to be the plain verb and count the array's length. The second draw can hit verbs[0]
// too, so of seven verbs the plain one comes 8 times in 14.
std::string TransactionWorkload::conflictVerb(const char* const* verbs, int count) {
  // The plain verb half of the time, a conflict clause otherwise.
  return pick(2) == 0 ? verbs[0] : verbs[pick(count)];
}

// Drawn without regard to whether a transaction is open, so a nested BEGIN or an unknown savepoint
// is an expected error. With three names, one is often opened twice; RELEASE and ROLLBACK TO then
// act on the latest.
std::string TransactionWorkload::controlStatement() {
  const std::string savepoint = "s" + number(3);
  switch (pick(12)) {
    case 0: case 1: return "BEGIN";
    case 2: return "BEGIN DEFERRED";
    case 3: return "BEGIN IMMEDIATE";
    case 4: return "COMMIT";
    case 5: case 6: return "ROLLBACK";
    case 7: case 8: return "SAVEPOINT " + savepoint;
    case 9: return "RELEASE " + savepoint;
    default: return "ROLLBACK TO " + savepoint;
  }
}

// A row of u that may break a rule: k repeats (UNIQUE), n is NULL (NOT NULL) or a trigger's value,
// c leaves 0..50 (CHECK).
std::string TransactionWorkload::uRow() {
  std::string k = pick(8) == 0 ? "NULL" : number(30);
  std::string n;
  switch (pick(14)) {
    case 0: n = "NULL"; break;
    case 1: n = "13"; break;
    case 2: n = "99"; break;
    case 3: n = "7"; break;
    // 0 to 39, so 7 and 13 turn up here as well, while 99 comes only from its own case.
    default: n = number(40);
  }
  // 51 to 57 break the CHECK, 7 draws in 58; NULL passes it.
  std::string c = pick(8) == 0 ? "NULL" : number(58);
  return "(" + k + ", " + n + ", " + c + ", " + words() + ")";
}

std::string TransactionWorkload::uStatement() {
  static const char* const kInsert[] = {"INSERT",         "INSERT OR IGNORE",   "INSERT OR REPLACE", "INSERT OR FAIL",
                                        "INSERT OR ABORT", "INSERT OR ROLLBACK", "REPLACE"};
  static const char* const kUpdate[] = {"UPDATE", "UPDATE OR IGNORE", "UPDATE OR REPLACE", "UPDATE OR FAIL",
                                        "UPDATE OR ROLLBACK"};
  const std::string where = "id % " + std::to_string(2 + pick(3)) + " = " + number(2);
  switch (pick(8)) {
    case 0: case 1: case 2: {
      std::string sql = conflictVerb(kInsert, 7) + " INTO u(k, n, c, s) VALUES " + uRow();
      // Two to four rows in all, so a bad later row finds earlier ones written: OR FAIL keeps
      // them, the plain verb undoes them.
      for (int extra = 1 + pick(3); extra > 0; --extra) sql += ", " + uRow();
      return sql;
    }
    case 3:
      return conflictVerb(kInsert, 7) + " INTO u(k, n, c, s) SELECT k + " + number(4) + ", n, c, s FROM u WHERE " +
             where;
    case 4:
      return conflictVerb(kUpdate, 5) + " u SET k = k + " + std::to_string(1 + pick(3)) + " WHERE " + where;
    case 5:
      return conflictVerb(kUpdate, 5) + " u SET c = c + " + std::to_string(5 + pick(20)) + " WHERE " + where;
    case 6:
      // With id % 2 = 0 and rows visited by id, 2 and 4 get n + 1 before 6 fails. For 66 the
      // trigger's FAIL keeps those two changes; for NULL the NOT NULL error undoes them.
      return "UPDATE u SET n = CASE WHEN id % 3 = 0 THEN " + std::string(pick(2) ? "66" : "NULL") +
             " ELSE n + 1 END WHERE " + where;
    default:
      return "DELETE FROM u WHERE " + where;
  }
}

std::string TransactionWorkload::wStatement() {
  static const char* const kInsert[] = {"INSERT", "INSERT OR IGNORE", "INSERT OR REPLACE", "INSERT OR FAIL"};
  const char* const b[] = {"'x'", "'y'", "'z'"};
  switch (pick(4)) {
    case 0: case 1: {
      std::string sql = conflictVerb(kInsert, 4) + " INTO w VALUES ";
      for (int row = 2 + pick(3); row > 0; --row) {
        // Eight values of a and three of b make 24 keys, and v has 12 values, so the primary key
        // and w_v both see repeats; NULLs in v do not collide.
        sql += "(" + number(8) + ", " + b[pick(3)] + ", " + (pick(5) == 0 ? "NULL" : number(12)) + ")";
        if (row > 1) sql += ", ";
      }
      return sql;
    }
    case 2:
      // Moving v from 3 to 4 fails while another row still holds 4, so the outcome depends on the
      // visiting order.
      return "UPDATE w SET v = v + 1 WHERE a < " + number(8);
    default:
      return "DELETE FROM w WHERE a = " + number(8);
  }
}

std::string TransactionWorkload::ftsStatement() {
  switch (pick(9)) {
    case 0: case 1: {
      std::string sql = "INSERT INTO ft(title, body) VALUES (" + words() + ", " + words() + ")";
      for (int extra = pick(3); extra > 0; --extra) sql += ", (" + words() + ", " + words() + ")";
      return sql;
    }
    case 2: {
      // Explicit rowids that may repeat: the virtual table's own constraint fails the statement.
      std::string sql = std::string(pick(3) == 0 ? "INSERT OR REPLACE" : "INSERT") + " INTO ft(rowid, title, body) VALUES ";
      for (int row = 2 + pick(2); row > 0; --row) {
        sql += "(" + number(40) + ", " + words() + ", " + words() + ")";
        if (row > 1) sql += ", ";
      }
      return sql;
    }
    case 3:
      return "UPDATE ft SET body = " + words() + " WHERE rowid = " + number(40);
    case 4:
      return std::string("UPDATE ft SET title = 'moved' WHERE ft MATCH '") + kWords[pick(kWordCount)] + "'";
    case 5:
      return "DELETE FROM ft WHERE rowid = " + number(40);
    case 6:
      return std::string("DELETE FROM ft WHERE ft MATCH '") + kWords[pick(kWordCount)] + "'";
    case 7:
      // FTS5 takes a value for the column named like the table as a command, not a row; optimize
      // and merge reorganize the index and leave the content alone.
      return "INSERT INTO ft(ft) VALUES ('optimize')";
    default:
      return "INSERT INTO ft(ft, rank) VALUES ('merge', " + std::to_string(2 + pick(100)) + ")";
  }
}

std::string TransactionWorkload::rtreeStatement() {
  switch (pick(4)) {
    case 0: case 1: {
      // x1 below x0 now and then fails the R-tree's constraint; explicit ids may repeat.
      std::string sql = std::string(pick(4) == 0 ? "INSERT OR REPLACE" : "INSERT") + " INTO rt VALUES ";
      for (int row = 1 + pick(3); row > 0; --row) {
        const int x0 = pick(10);
        const int y0 = pick(10);
        // x1 runs from x0 - 1 to x0 + 4, so one row in six breaks the constraint; y1 is at least
        // y0 + 1 and does not.
        sql += "(" + (pick(3) == 0 ? std::string("NULL") : number(30)) + ", " + std::to_string(x0) + ", " +
               std::to_string(x0 + pick(6) - 1) + ", " + std::to_string(y0) + ", " + std::to_string(y0 + 1 + pick(3)) +
               ")";
        if (row > 1) sql += ", ";
      }
      return sql;
    }
    case 2:
      return "UPDATE rt SET x1 = x1 + " + std::to_string(pick(5) - 2) + " WHERE id < " + number(30);
    default:
      return "DELETE FROM rt WHERE id % " + std::to_string(2 + pick(4)) + " = 0";
  }
}

std::string TransactionWorkload::bigStatement() {
  const auto body = [this] {
    const int length = pick(3) == 0 ? kLargeRowBase + pick(kLargeRowSpread) : 1 + pick(6000);
    // SQLite's printf repeats the character as often as the precision says (3 and 'a' give aaa),
    // so the SQL text stays short even for a large row.
    return "printf('%.*c', " + std::to_string(length) + ", '" + std::string(1, static_cast<char>('a' + pick(26))) + "')";
  };
  switch (pick(5)) {
    case 0: case 1:
      return "INSERT INTO big VALUES (" + (pick(2) ? std::string("NULL") : number(8)) + ", " + body() + ")";
    // The two ids are drawn separately from 0 to 7, so they match one time in eight; an id already
    // in the table fails the statement too.
    case 2:
      // The large row goes in first; the repeated id then fails the statement.
      return "INSERT INTO big VALUES (" + number(8) + ", " + body() + "), (" + number(8) + ", 'tail')";
    case 3:
      return "UPDATE big SET body = body || 'q' WHERE id = " + number(8);
    default:
      return "DELETE FROM big WHERE id = " + number(8);
  }
}

// Schema changes inside the transactions; dropping the statistics table lets the next ANALYZE create
// it again. Index builds and rebuilds over rows written in the same transaction, on both kinds of
// table, with descending and NOCASE columns; the unique one fails midway whenever c repeats.
std::string TransactionWorkload::schemaStatement() {
  // While u_cu exists, later inserts and updates of u must keep c unique as well.
  const char* const statements[] = {"CREATE INDEX IF NOT EXISTS u_c ON u(c)",
                                    "DROP INDEX IF EXISTS u_c",
                                    "CREATE TABLE IF NOT EXISTS scratch(x UNIQUE)",
                                    "DROP TABLE IF EXISTS scratch",
                                    "DROP TABLE IF EXISTS sqlite_stat1",
                                    "CREATE INDEX IF NOT EXISTS u_ns ON u(n DESC, s)",
                                    "DROP INDEX IF EXISTS u_ns",
                                    "CREATE UNIQUE INDEX IF NOT EXISTS u_cu ON u(c)",
                                    "DROP INDEX IF EXISTS u_cu",
                                    "CREATE INDEX IF NOT EXISTS w_b ON w(b COLLATE NOCASE, v DESC)",
                                    "DROP INDEX IF EXISTS w_b",
                                    "REINDEX u",
                                    "REINDEX w_v"};
  // 13 is the number of entries above: a larger bound would read past the array, a smaller one
  // would leave the last entries out.
  return statements[pick(13)];
}

// Cases 0 and 5 give big two reads in six, and the default stands for 4. The queries that can
// return several rows are ordered, so the plan does not affect the comparison.
std::string TransactionWorkload::readQuery() {
  switch (pick(6)) {
    case 0: return "SELECT count(*) FROM big";  // a count flushes the table's pending edits first
    case 5: return "SELECT count(*), sum(length(body)) FROM big";
    case 1: return "SELECT count(*), max(k), sum(c) FROM u";
    case 2: return std::string("SELECT rowid FROM ft WHERE ft MATCH '") + kWords[pick(kWordCount)] + "' ORDER BY rowid";
    case 3: return "SELECT id FROM rt WHERE x0 <= " + number(10) + " AND x1 >= " + number(10) + " ORDER BY id";
    default: return "SELECT a, b, v FROM w WHERE v > " + number(12) + " ORDER BY a, b";
  }
}

}  // namespace versioned
