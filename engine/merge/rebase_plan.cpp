/*
 * Keeps the plan of an interactive rebase in an ordinary SQL table, so that the user can edit it
 * with SQL between two calls. Because of those edits nothing read back is taken as given: the
 * schema is validated first, then the rows are loaded, then their actions are checked. Loaded rows
 * own their texts and go back through rebaseFreePlan. Both writers, from commits and from rows in
 * memory, share one insert helper.
 */
#include "merge/rebase_plan.h"

#include <strings.h>

#include <cstring>

#include "btree/session_commits.h"
#include "btree/sqlite_array.h"
#include "objects/hash_text.h"

namespace {

constexpr const char* kCreatePlan =
    "CREATE TABLE main.vask_rebase(  rebase_order REAL PRIMARY KEY,  action TEXT,  commit_hash TEXT,  "
    "commit_message TEXT)";
constexpr const char* kUnexpectedSchema =
    "vask_rebase has an unexpected schema; expected: CREATE TABLE vask_rebase(rebase_order REAL PRIMARY KEY, action "
    "TEXT, commit_hash TEXT, commit_message TEXT)";
// Compared with strcmp, so letter case counts: "Pick" is an unknown action.
constexpr const char* kActions[] = {"pick", "reword", "squash", "fixup", "drop"};

// The column affinity the SQL engine derives from a declared type.
char affinityOf(const char* declared) {
  // The order of the tests is the rule: the first match wins. "FLOATING POINT" contains INT and so
  // gives 'I', not 'R', and DECIMAL matches nothing and gives 'N'.
  if (declared == nullptr) return 'N';
  auto has = [declared](const char* part) { return strcasestr(declared, part) != nullptr; };
  if (has("INT")) return 'I';
  if (has("CHAR") || has("CLOB") || has("TEXT")) return 'T';
  if (has("BLOB")) return 'B';
  if (has("REAL") || has("FLOA") || has("DOUB")) return 'R';
  return 'N';
}

struct ExpectedColumn {
  const char* name;
  bool key;
};

constexpr ExpectedColumn kColumns[] = {
    {"rebase_order", true}, {"action", false}, {"commit_hash", false}, {"commit_message", false}};

// One row of table_info against its expected column.
bool columnMatches(sqlite3_stmt* info, const ExpectedColumn& expected) {
  // The numbers are table_info's columns: 1 name, 2 declared type, 3 not-null flag, 5 position in
  // the primary key, which counts from 1 and is 0 for a column outside the key.
  const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
  const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(info, 2));
  const int notNull = sqlite3_column_int(info, 3);
  const int keyPosition = sqlite3_column_int(info, 5);
  if (name == nullptr || strcasecmp(name, expected.name) != 0) return false;
  const char affinity = affinityOf(type);
  if (expected.key) return (affinity == 'R' || affinity == 'N') && notNull != 0 && keyPosition == 1;
  return affinity == 'T' && keyPosition == 0;
}

int execText(sqlite3* db, char* sql) {
  // Takes over the text and frees it. Null means that the caller's sqlite3_mprintf ran out of
  // memory, so its result can be passed in untested.
  if (sql == nullptr) return SQLITE_NOMEM;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_free(sql);
  return rc;
}

char* copyColumnText(sqlite3_stmt* statement, int column, int* rc) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  // An SQL NULL gives null without an error. *rc is written only on failure, so one variable can
  // collect the outcome of several calls.
  if (text == nullptr) return nullptr;
  char* copy = sqlite3_mprintf("%s", text);
  if (copy == nullptr) *rc = SQLITE_NOMEM;
  return copy;
}

// The first 40 characters as a hash, in either letter case.
bool hashFromPlanText(const char* text, ProllyHash* hash) {
  // The length is tested first because the copy below reads a fixed number of bytes; text after
  // the hash is ignored.
  if (text == nullptr || std::strlen(text) < kHashTextLength) return false;
  char digits[kHashTextLength + 1];
  std::memcpy(digits, text, kHashTextLength);
  digits[kHashTextLength] = '\0';
  return vaskmereHashFromHex(digits, hash);
}

int insertRow(sqlite3* db, double order, const char* action, const ProllyHash& commit, const char* message) {
  char number[64];
  // 17 significant digits bring any double back unchanged, so an order the user chose survives a
  // rewrite of the table. The ! lets SQLite's printf go beyond its usual 16 digits.
  sqlite3_snprintf(sizeof number, number, "%!.17g", order);
  char hash[kHashTextLength + 1];
  vaskmereHashToHex(commit, hash);
  // %Q adds the quotes and doubles those inside, so the message it's done becomes 'it''s done'. It
  // would write NULL for a null pointer, hence the replacements.
  return execText(db, sqlite3_mprintf("INSERT INTO main.vask_rebase VALUES (%s, %Q, %Q, %Q)", number,
                                      action != nullptr ? action : "pick", hash, message != nullptr ? message : ""));
}

}  // namespace

void rebaseFreePlan(RebasePlanRow* rows, int32_t count) {
  for (int32_t i = 0; rows != nullptr && i < count; ++i) {
    sqlite3_free(rows[i].action);
    sqlite3_free(rows[i].message);
  }
  sqlite3_free(rows);
}

int vaskmereValidateRebasePlanTable(sqlite3* db, char** message) {
  *message = nullptr;
  sqlite3_stmt* info = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA main.table_info(\"vask_rebase\")", -1, &info, nullptr);
  if (rc != SQLITE_OK) return rc;
  int32_t columns = 0;
  bool matches = true;
  while ((rc = sqlite3_step(info)) == SQLITE_ROW) {
    // Further columns are counted but not compared, since kColumns has four entries; a fifth one
    // then fails the count below.
    if (columns < 4) matches = matches && columnMatches(info, kColumns[columns]);
    ++columns;
  }
  sqlite3_finalize(info);
  if (rc != SQLITE_DONE) return rc;
  if (columns == 0) {
    *message = sqlite3_mprintf("no rebase in progress");
    return SQLITE_NOTFOUND;
  }
  if (columns == 4 && matches) return SQLITE_OK;
  *message = sqlite3_mprintf("%s", kUnexpectedSchema);
  return SQLITE_CONSTRAINT;
}

int rebaseCreateAndPopulatePlanTable(sqlite3* db, const ProllyHash* commits, int32_t count) {
  int rc = sqlite3_exec(db, kCreatePlan, nullptr, nullptr, nullptr);
  for (int32_t i = 0; rc == SQLITE_OK && i < count; ++i) {
    VaskmereCommit commit{};
    rc = vaskmereLoadCommit(db, &commits[i], &commit);
    // Orders start at 1, so three commits get 1, 2 and 3. As the column is REAL, the user can move
    // a row between the first two by giving it 1.5.
    if (rc == SQLITE_OK) rc = insertRow(db, i + 1, "pick", commits[i], commit.message);
    vaskmereCommitClear(&commit);
  }
  return rc;
}

int rebaseWritePlanTable(sqlite3* db, const RebasePlanRow* rows, int32_t count) {
  int rc = rebaseDropPlan(db);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kCreatePlan, nullptr, nullptr, nullptr);
  for (int32_t i = 0; rc == SQLITE_OK && i < count; ++i) {
    // The orders are written as they were read, not renumbered.
    rc = insertRow(db, rows[i].order, rows[i].action, rows[i].commit, rows[i].message);
  }
  return rc;
}

int rebaseLoadPlan(sqlite3* db, RebasePlanRow** rows, int32_t* count) {
  *rows = nullptr;
  *count = 0;
  sqlite3_stmt* query = nullptr;
  int rc = sqlite3_prepare_v2(db,
                              "SELECT rebase_order, action, commit_hash, commit_message FROM main.vask_rebase ORDER "
                              "BY rebase_order",
                              -1, &query, nullptr);
  if (rc != SQLITE_OK) return rc;
  SqliteArray<RebasePlanRow> plan;
  while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
    RebasePlanRow row{};
    row.order = sqlite3_column_double(query, 0);
    if (!hashFromPlanText(reinterpret_cast<const char*>(sqlite3_column_text(query, 2)), &row.commit)) {
      // One unreadable hash rejects the whole plan; skipping the row would silently lose a commit.
      rc = SQLITE_CORRUPT;
      break;
    }
    int copied = SQLITE_OK;
    row.action = copyColumnText(query, 1, &copied);
    row.message = copyColumnText(query, 3, &copied);
    if (copied == SQLITE_OK) copied = plan.push(row);
    if (copied != SQLITE_OK) {
      // This row did not get into the array, so its texts are freed here; the rows already in it
      // are freed after the loop.
      sqlite3_free(row.action);
      sqlite3_free(row.message);
      rc = copied;
      break;
    }
  }
  sqlite3_finalize(query);
  // SQLITE_DONE is the one good end; the errors set in the loop and those of the step itself all
  // come through here.
  if (rc != SQLITE_DONE) {
    // Frees the texts and the array, which is why the array is then released: its own destructor
    // must not free it again.
    rebaseFreePlan(plan.begin(), plan.size());
    (void)plan.release();
    return rc;
  }
  *count = plan.size();
  *rows = plan.release();
  return SQLITE_OK;
}

int rebaseCheckPlanActions(const RebasePlanRow* rows, int32_t count, char** message) {
  *message = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    // An action that is NULL in the table is treated as an empty word and refused, so the second
    // loop can compare without a null test.
    const char* action = rows[i].action != nullptr ? rows[i].action : "";
    bool known = false;
    for (const char* word : kActions) known = known || std::strcmp(action, word) == 0;
    if (!known) {
      *message = sqlite3_mprintf("unknown rebase action \"%s\": expected pick, reword, squash, fixup or drop", action);
      return SQLITE_ERROR;
    }
  }
  // Only the first row that isn't dropped matters, as squash and fixup need a commit before them.
  // The plan drop, squash, pick is refused; drop, pick, squash passes, and so does a plan of
  // nothing but drops or without rows.
  for (int32_t i = 0; i < count; ++i) {
    if (std::strcmp(rows[i].action, "drop") == 0) continue;
    if (std::strcmp(rows[i].action, "pick") == 0 || std::strcmp(rows[i].action, "reword") == 0) break;
    *message = sqlite3_mprintf("first non-drop action must be pick or reword");
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

int rebaseDropPlan(sqlite3* db) {
  // IF EXISTS lets rebaseWritePlanTable call this whether or not a table is there.
  return sqlite3_exec(db, "DROP TABLE IF EXISTS main.vask_rebase", nullptr, nullptr, nullptr);
}
