/*
 * Runs a random sequence of SQL on two or three connections of one recorded library and returns
 * the recording. A step picks a connection, reads which tables it sees, builds the SQL as text and
 * runs it as one named operation, or now and then reopens the connection instead. The generator
 * and the counter are shared by the builders, so adding or removing a draw changes what follows
 * for the same seed. Statements may fail; the step then only sees to it that no transaction stays
 * open.
 */
#include "crash_workload.h"

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "recorded_library.h"
#include "support/query_rows.h"

namespace crash {
namespace {

// crash_bytes(n, seed): n bytes that follow from the seed, so that large rows are the same in every
// run of a workload seed and share nothing with each other.
void crashBytes(sqlite3_context* context, int, sqlite3_value** argv) {
  const int length = sqlite3_value_int(argv[0]);
  std::mt19937 random(static_cast<unsigned>(sqlite3_value_int64(argv[1])));
  std::vector<unsigned char> bytes(static_cast<size_t>(length));
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  // SQLITE_TRANSIENT makes SQLite copy the bytes, as the vector is gone on return.
  sqlite3_result_blob(context, bytes.data(), length, SQLITE_TRANSIENT);
}

// Sizes of large values, from within one tree node to many.
constexpr int kLargeSizes[] = {3000, 20000, 90000};

class Workload {
 public:
  explicit Workload(unsigned seed) : random_(seed) {}

  RecordedRun record(int operations) {
    const int connectionCount = 2 + pick(2);
    library_.operation("open " + std::to_string(connectionCount) + " connections", [&] {
      for (int i = 0; i < connectionCount; ++i) connections_.push_back(connect());
    });
    for (int i = 0; i < operations; ++i) next();
    library_.closeAll();
    return library_.run();
  }

 private:
  // n must be above zero. The modulo is unsigned, so the result lies in 0 to n - 1: a draw of 13
  // with n = 5 gives 3.
  int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  template <typename T>
  const T& any(const std::vector<T>& items) {
    return items[static_cast<size_t>(pick(static_cast<int>(items.size())))];
  }

  // A function belongs to the connection it was registered on, so a reopened connection needs it
  // again.
  sqlite3* connect() {
    sqlite3* db = library_.connect();
    sqlite3_create_function(db, "crash_bytes", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, crashBytes, nullptr,
                            nullptr);
    return db;
  }

  void next() {
    const size_t which = static_cast<size_t>(pick(static_cast<int>(connections_.size())));
    sqlite3* db = connections_[which];
    // The pattern matches the names newTable makes. The order is fixed so that a draw doesn't
    // depend on how the rows happen to come back.
    const std::vector<std::string> tables =
        rowsOf(db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name GLOB 't[0-9]*' ORDER BY name");
    if (pick(40) == 0) return reopen(which);
    const std::string sql = statements(db, tables);
    library_.operation("connection " + std::to_string(which) + ": " + sql, [&] {
      // sqlite3_exec stops at the first failing statement, so a COMMIT at the end of the text is
      // then not reached.
      if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        // A transaction that stopped half-way is undone within the same operation.
        if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      }
    });
  }

  void reopen(size_t which) {
    library_.operation("connection " + std::to_string(which) + ": close and open again", [&] {
      library_.disconnect(connections_[which]);
      connections_[which] = connect();
    });
  }

  std::string statements(sqlite3* db, const std::vector<std::string>& tables) {
    if (tables.empty()) return newTable();
    struct Kind {
      int weight;
      std::function<std::string()> make;
    };
    // The weights add up to 100, so each is a percentage. Only the chosen builder runs; the others
    // neither draw nor advance the counter.
    std::vector<Kind> kinds{
        {22, [&] { return change(any(tables)); }},
        {10, [&] { return transaction(tables); }},
        {6, [&] { return savepoints(tables); }},
        {14, [&] { return schemaChange(tables); }},
        {12, [&] { return "SELECT vask_commit('-Am', 'commit " + std::to_string(++counter_) + "')"; }},
        {24, [&] { return versionControl(db); }},
        {6, [&] { return hardReset(); }},
        {6, [&] { return std::string(pick(2) == 0 ? "SELECT vask_gc()" : "VACUUM"); }},
    };
    int total = 0;
    for (const Kind& kind : kinds) total += kind.weight;
    // A draw of 35 passes change (35 - 22 = 13) and transaction (13 - 10 = 3), then stops at
    // savepoints, as 3 is below 6.
    int chosen = pick(total);
    for (const Kind& kind : kinds) {
      if (chosen < kind.weight) return kind.make();
      chosen -= kind.weight;
    }
    return kinds.back().make();
  }

  // A hard reset to the head or to the commit before it.
  std::string hardReset() {
    return pick(2) == 0 ? "SELECT vask_reset('--hard')" : "SELECT vask_reset('--hard', 'HEAD~1')";
  }

  // One statement that changes rows of the table.
  std::string change(const std::string& table) {
    const std::string key = std::to_string(pick(1000));
    switch (pick(6)) {
      case 0:
        // The counter as seed gives each of these inserts its own bytes, while the zeroblob values
        // below repeat for the same size.
        return "INSERT INTO " + table + "(k, v) VALUES (" + key + ", crash_bytes(" +
               std::to_string(kLargeSizes[pick(3)]) + ", " + std::to_string(++counter_) + "))";
      case 1:
        return "INSERT INTO " + table + "(k, v) VALUES (" + key + ", zeroblob(" + std::to_string(kLargeSizes[pick(3)]) +
               "))";
      case 2:
        return "UPDATE " + table + " SET v = 'u" + std::to_string(++counter_) + "' WHERE k % 7 = " +
               std::to_string(pick(7));
      case 3:
        return "DELETE FROM " + table + " WHERE k % 5 = " + std::to_string(pick(5));
      // Takes draws 4 and 5, so the small insert comes up twice as often as each of the other
      // cases.
      default:
        return "INSERT INTO " + table + "(k, v) VALUES (" + key + ", 'v" + key + "'), (" + std::to_string(pick(1000)) +
               ", 'w" + key + "')";
    }
  }

  // Statements separated by "; ", drawn one after the other.
  std::string changes(const std::vector<std::string>& tables, int count) {
    // The text ends in "; ", so callers can append their closing statement directly.
    std::string sql;
    for (int i = 0; i < count; ++i) sql += change(any(tables)) + "; ";
    return sql;
  }

  std::string transaction(const std::vector<std::string>& tables) {
    std::string sql = "BEGIN; " + changes(tables, 2 + pick(3));
    return sql + (pick(4) == 0 ? "ROLLBACK" : "COMMIT");
  }

  std::string savepoints(const std::vector<std::string>& tables) {
    // Outside a transaction, the outermost savepoint opens one and its release commits it.
    if (pick(2) == 0) return "SAVEPOINT a; " + changes(tables, 1 + pick(2)) + "RELEASE a";
    std::string sql = "BEGIN; " + changes(tables, 1);
    sql += "SAVEPOINT b; " + changes(tables, 2);
    // ROLLBACK TO undoes the two changes but keeps savepoint b open, so it can still be released
    // after one more change.
    sql += "ROLLBACK TO b; " + changes(tables, 1);
    return sql + "RELEASE b; COMMIT";
  }

  std::string newTable() { return "CREATE TABLE t" + std::to_string(++counter_) + "(id INTEGER PRIMARY KEY, k INTEGER, v)"; }

  std::string schemaChange(const std::vector<std::string>& tables) {
    if (tables.empty()) return newTable();
    const int kind = pick(5);
    const std::string table = any(tables);
    switch (kind) {
      case 0:
        return newTable();
      case 1:
        return "CREATE INDEX IF NOT EXISTS " + table + "_k ON " + table + "(k)";
      case 2:
        // The counter gives a column name not used before. The inserts name only k and v, so added
        // columns take their default.
        return "ALTER TABLE " + table + " ADD COLUMN c" + std::to_string(++counter_) + " DEFAULT 7";
      case 3:
        return "DROP INDEX IF EXISTS " + table + "_k";
      default:
        // The last table this connection sees is not dropped; a new one is made instead.
        return tables.size() > 1 ? "DROP TABLE " + table : newTable();
    }
  }

  std::string versionControl(sqlite3* db) {
    // Other branches, so that checkouts switch and merges have something to merge.
    const std::vector<std::string> branches =
        rowsOf(db, "SELECT name FROM vask_branches WHERE name IS NOT active_branch() ORDER BY name");
    // With no other branch the name falls back to main, which may then be the active branch
    // itself.
    const std::string branch = branches.empty() ? "main" : any(branches);
    const std::string fresh = "b" + std::to_string(++counter_);
    // Checkout of an existing branch and the plain merge take two draws of eight each, the other
    // cases one.
    switch (pick(8)) {
      case 0:
        return "SELECT vask_branch('" + fresh + "')";
      case 1:
        return "SELECT vask_branch('-D', '" + branch + "')";
      case 2:
        return "SELECT vask_checkout('-b', '" + fresh + "')";
      case 3:
      case 4:
        return "SELECT vask_checkout('" + branch + "')";
      case 5:
        return "SELECT vask_merge('--no-ff', '" + branch + "')";
      default:
        return "SELECT vask_merge('" + branch + "')";
    }
  }

  std::mt19937 random_;
  RecordedLibrary library_;
  std::vector<sqlite3*> connections_;
  int counter_ = 0;  // names and values that no earlier operation used
};

}  // namespace

RecordedRun recordWorkload(unsigned seed, int operations) { return Workload(seed).record(operations); }

}  // namespace crash
