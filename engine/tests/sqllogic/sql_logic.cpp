/*
 * Parses sqllogictest scripts into records, runs them against a chosen SQLite backend and reports
 * where results differ. Text is cut into blocks at blank lines and each block becomes one record;
 * the records then run in order over one fresh database file, with the hash threshold and labelled
 * results carried between them. Each outcome keeps its record's source line, by which
 * completeScript finds where to write results back. All SQL goes through the backend's function
 * table, so the same code drives both libraries.
 */
#include "sql_logic.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace sqllogic {
namespace {

// These have the values of SQLite's public open flags, result codes and NULL type code, which
// cross the function tables as plain integers, so they must not be renumbered.
constexpr int kOpenReadWrite = 0x00000002;
constexpr int kOpenCreate = 0x00000004;
constexpr int kOpenUri = 0x00000040;
constexpr int kSqliteOk = 0;
constexpr int kSqliteRow = 100;
constexpr int kSqliteDone = 101;
constexpr int kSqliteNull = 5;

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // In a script with CRLF line ends, "----" would otherwise not be recognised as the separator.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

bool isBlank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// A record's lines: from its first non-comment line to the next blank line.
struct Block {
  int firstLine = 0;
  std::vector<std::string> lines;
};

std::vector<Block> blocksOf(const std::vector<std::string>& lines) {
  std::vector<Block> blocks;
  Block current;
  // Runs one step past the last line, so a block at the end of the text is stored even without a
  // blank line after it.
  for (size_t i = 0; i <= lines.size(); ++i) {
    if (i == lines.size() || isBlank(lines[i])) {
      if (!current.lines.empty()) blocks.push_back(current);
      current = {};
      continue;
    }
    if (lines[i][0] == '#') continue;
    if (current.lines.empty()) current.firstLine = static_cast<int>(i) + 1;
    current.lines.push_back(lines[i]);
  }
  return blocks;
}

// Expects a fresh record, since conditions are appended to it. On failure the record may be half
// filled, and error holds only the reason; parseScript puts the name and line in front.
bool parseBlock(const Block& block, Record& record, std::string& error) {
  record.line = block.firstLine;
  size_t at = 0;
  while (at < block.lines.size()) {
    const auto head = words(block.lines[at]);
    if (head.size() >= 2 && (head[0] == "skipif" || head[0] == "onlyif")) {  // may end in a # comment
      record.conditions.push_back(head[0] + " " + head[1]);
      ++at;
    } else {
      break;
    }
  }
  if (at == block.lines.size()) {
    error = "condition without a record";
    return false;
  }
  const auto head = words(block.lines[at]);
  // Joins the half-open range of lines with newlines. An empty range gives an empty string, which
  // the check at the end refuses for records that need SQL.
  auto body = [&](size_t from, size_t to) {
    std::string sql;
    for (size_t i = from; i < to; ++i) sql += (sql.empty() ? "" : "\n") + block.lines[i];
    return sql;
  };
  if (head.size() >= 2 && head[0] == "statement" && (head[1] == "ok" || head[1] == "error")) {
    record.kind = head[1] == "ok" ? RecordKind::StatementOk : RecordKind::StatementError;
    record.sql = body(at + 1, block.lines.size());
  } else if (head.size() >= 3 && head[0] == "query") {
    record.kind = RecordKind::Query;
    record.types = head[1];
    record.sort = head[2];
    if (record.sort != "nosort" && record.sort != "rowsort" && record.sort != "valuesort") {
      error = "unknown sort mode " + record.sort;
      return false;
    }
    if (head.size() >= 4) record.label = head[3];
    size_t separator = at + 1;
    while (separator < block.lines.size() && block.lines[separator] != "----") ++separator;
    record.sql = body(at + 1, separator);
    record.hasExpected = separator < block.lines.size();
    if (record.hasExpected) {
      record.expected.assign(block.lines.begin() + static_cast<long>(separator) + 1, block.lines.end());
    }
  } else if (head.size() == 2 && head[0] == "hash-threshold") {
    record.kind = RecordKind::HashThreshold;
    record.threshold = std::stoi(head[1]);
  } else if (head.size() == 1 && head[0] == "halt") {
    record.kind = RecordKind::Halt;
  } else if (head.size() == 1 && head[0] == "reopen") {
    record.kind = RecordKind::Reopen;
  } else {
    error = "unknown record \"" + block.lines[at] + "\"";
    return false;
  }
  if ((record.kind == RecordKind::StatementOk || record.kind == RecordKind::StatementError ||
       record.kind == RecordKind::Query) &&
      record.sql.empty()) {
    error = "record without SQL";
    return false;
  }
  return true;
}

// Every backend speaks for "sqlite"; the versioned one also for "versioned", where a versioned
// database legitimately answers otherwise (its journal mode, its checkpoints).
bool speaksFor(const Backend& backend, const std::string& engine) {
  return engine == "sqlite" || (engine == "versioned" && backend.name == "engine-versioned");
}

bool applies(const Record& record, const Backend& backend) {
  // Every condition must let the record through. "skipif " and "onlyif " are both seven characters
  // long, hence the offset. On the reference backend "onlyif versioned" compares true with false
  // and skips the record, while "skipif versioned" compares false with false and keeps it.
  for (const auto& condition : record.conditions) {
    const bool onlyif = condition.rfind("onlyif ", 0) == 0;
    if (onlyif != speaksFor(backend, condition.substr(7))) return false;
  }
  return true;
}

std::string md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

// "%.3f" as SQLite prints it: at most 16 significant digits, zeros after them.
std::string formatReal(double value) {
  char buffer[400];
  constexpr double kExactBelow = 1e13;  // 13 integer digits and 3 decimals fit in 16 digits
  if (!std::isfinite(value) || std::fabs(value) < kExactBelow) {
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
  }
  // This prints 16 significant digits, one before the point and 15 after. 12345678901234568
  // becomes 1.234567890123457e+16; its 16 digits are padded to 20, and the first 17 are the
  // integer part: 12345678901234570.000.
  std::snprintf(buffer, sizeof buffer, "%.15e", value);
  const std::string text = buffer;
  const size_t e = text.find('e');
  const int exponent = std::stoi(text.substr(e + 1));
  std::string digits = text.substr(value < 0 ? 1 : 0, e - (value < 0 ? 1 : 0));
  digits.erase(1, 1);  // the decimal point after the first digit
  // Values reaching this point are at least 1e13 in magnitude, so the exponent is never negative
  // and the cast to an unsigned type is sound.
  const size_t integerDigits = static_cast<size_t>(exponent) + 1;
  digits.resize(std::max(digits.size(), integerDigits + 3), '0');
  return (value < 0 ? "-" : "") + digits.substr(0, integerDigits) + "." + digits.substr(integerDigits, 3);
}

std::string formatValue(const SqliteApi& api, SqlStmt* stmt, int column, char type) {
  // NULL is tested before the type letter, and before a column call that could convert the value
  // and make its reported type unreliable.
  if (api.column_type(stmt, column) == kSqliteNull) return "NULL";
  char buffer[64];
  switch (type) {
    case 'I':
      std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(api.column_int64(stmt, column)));
      return buffer;
    case 'R':
      return formatReal(api.column_double(stmt, column));
    default: {
      const auto* text = reinterpret_cast<const char*>(api.column_text(stmt, column));
      std::string value = text != nullptr ? text : "";
      // An empty value needs a visible form, because a blank line in a script would end the
      // record.
      if (value.empty()) return "(empty)";
      // Newlines become '@' too, which keeps each value on one line. The replacement works byte by
      // byte, so a two-byte UTF-8 character prints as "@@".
      for (auto& c : value) {
        if (c < ' ' || c > '~') c = '@';
      }
      return value;
    }
  }
}

// Runs every statement of the text; false with the message on the first error.
bool execute(const SqliteApi& api, SqlDb* db, const std::string& sql, std::string& message) {
  const char* tail = sql.c_str();
  while (tail != nullptr && *tail != '\0') {
    SqlStmt* stmt = nullptr;
    // Prepare compiles one statement and moves tail to the text after it, which is what advances
    // the loop.
    if (api.prepare(db, tail, -1, &stmt, &tail) != kSqliteOk) {
      message = api.errmsg(db);
      return false;
    }
    if (stmt == nullptr) break;  // only whitespace or comments left
    int rc;
    // Rows are discarded, but stepping must go on until there are none, or the statement would not
    // have run to its end.
    while ((rc = api.step(stmt)) == kSqliteRow) {
    }
    const bool ok = rc == kSqliteDone;
    // The message is copied before finalize, as later calls on the connection may replace it.
    if (!ok) message = api.errmsg(db);
    api.finalize(stmt);
    if (!ok) return false;
  }
  return true;
}

// ok tells that the statement could be prepared; stepFailed tells that an error cut its rows
// short. Both can be true, and rows then holds what came before the error.
struct QueryResult {
  bool ok = false;
  bool stepFailed = false;
  std::string message;
  int columns = 0;
  std::vector<std::vector<std::string>> rows;
};

QueryResult query(const SqliteApi& api, SqlDb* db, const Record& record) {
  QueryResult result;
  SqlStmt* stmt = nullptr;
  // A failed prepare leaves stmt null, as does text holding no statement, so there is nothing to
  // finalize on this path.
  if (api.prepare(db, record.sql.c_str(), -1, &stmt, nullptr) != kSqliteOk || stmt == nullptr) {
    result.message = api.errmsg(db);
    return result;
  }
  result.columns = api.column_count(stmt);
  int rc;
  while ((rc = api.step(stmt)) == kSqliteRow) {
    std::vector<std::string> row;
    for (int c = 0; c < result.columns; ++c) {
      // Columns beyond the type letters are read as text to keep the index in range; runScript
      // then reports the differing count.
      const char type = static_cast<size_t>(c) < record.types.size() ? record.types[static_cast<size_t>(c)] : 'T';
      row.push_back(formatValue(api, stmt, c, type));
    }
    result.rows.push_back(std::move(row));
  }
  // As sqllogictest's own SQLite driver: an error while stepping ends the rows, it does not fail
  // the query (the corpus expects that, e.g. an aggregate that overflows gives no rows).
  result.ok = true;
  result.stepFailed = rc != kSqliteDone;
  api.finalize(stmt);
  return result;
}

// The count is of values, not rows, and every value is followed by a newline, the last one
// included: {"a", "b"} hashes "a\nb\n" and is reported as 2 values. Expected hashes in scripts
// depend on this exact form.
std::string hashLine(const std::vector<std::string>& values) {
  std::string joined;
  for (const auto& v : values) joined += v + "\n";
  return std::to_string(values.size()) + " values hashing to " + md5Hex(joined);
}

bool isHashLine(const std::vector<std::string>& lines) {
  return lines.size() == 1 && lines[0].find(" values hashing to ") != std::string::npos;
}

// The values of a result in script order: rows sorted for rowsort, values for valuesort.
std::vector<std::string> sortedValues(const Record& record, QueryResult result) {
  std::vector<std::string> values;
  // Sorting compares printed text, so "10" comes before "9". Rows (3,1) and (2,4) give 3 1 2 4
  // unsorted, 2 4 3 1 with rowsort, and 1 2 3 4 with valuesort, which mixes the columns.
  if (record.sort == "rowsort") std::sort(result.rows.begin(), result.rows.end());
  for (const auto& row : result.rows) values.insert(values.end(), row.begin(), row.end());
  if (record.sort == "valuesort") std::sort(values.begin(), values.end());
  return values;
}

std::vector<std::string> resultLines(const std::vector<std::string>& values, int threshold) {
  // A threshold of 0 turns hashing off, and a result of exactly the threshold stays in full: with
  // 8, eight values are listed and nine are hashed.
  if (threshold > 0 && static_cast<int>(values.size()) > threshold) return {hashLine(values)};
  return values;
}

// Expected results given as a hash compare with the hash of the values, whatever the threshold.
bool matchesExpected(const Record& record, const std::vector<std::string>& values) {
  return isHashLine(record.expected) ? record.expected[0] == hashLine(values) : record.expected == values;
}

std::string describe(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size() && i < 8; ++i) text += (i ? " | " : "") + lines[i];
  if (lines.size() > 8) text += " | ... (" + std::to_string(lines.size()) + " lines)";
  return text.empty() ? "(no rows)" : text;
}

// The pid separates processes and the counter separates calls within one, so runs do not share a
// folder. The database gets a folder of its own so that callers can remove parent_path() and take
// its journal or WAL files with it.
std::filesystem::path freshDatabasePath(const std::string& backend) {
  static std::atomic<int> counter{0};
  const auto dir = std::filesystem::temp_directory_path() /
                   ("sqllogic-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + backend);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir / "test.db";
}

// Opens the script's file; on failure records why, closes the handle and leaves db null.
bool openDatabase(const Backend& backend, const std::filesystem::path& path, SqlDb*& db, RunResult& run, int line) {
  const SqliteApi& api = *backend.api;
  if (api.open(backend.databaseName(path.string()).c_str(), &db, backend.openFlags, nullptr) != kSqliteOk) {
    // A failed open can still hand back a handle that carries the message, so it is read before
    // the close. A null handle means that none could be allocated.
    run.failures.push_back({line, std::string("cannot open a database: ") + (db ? api.errmsg(db) : "out of memory")});
    api.close(db);
    db = nullptr;
    return false;
  }
  // Each statement of a script commits on its own; waiting for the disk would only slow it down.
  api.exec(db, "PRAGMA synchronous=OFF");
  return true;
}

std::string plainPath(const std::string& path) { return path; }
// The parameter takes effect only when the open flags include kOpenUri, as engineStockBackend's
// do.
std::string stockUri(const std::string& path) { return "file:" + path + "?vaskmere_engine=sqlite"; }

}  // namespace

bool parseScript(const std::string& name, const std::string& text, Script& script, std::string& error) {
  script.name = name;
  // Old records are dropped first. When a block fails to parse, the records before it stay in
  // script, so callers must go by the return value.
  script.records.clear();
  for (const auto& block : blocksOf(splitLines(text))) {
    Record record;
    if (!parseBlock(block, record, error)) {
      error = name + ":" + std::to_string(block.firstLine) + ": " + error;
      return false;
    }
    script.records.push_back(std::move(record));
  }
  return true;
}

bool loadScript(const std::string& path, Script& script, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parseScript(path, text.str(), script, error);
}

Backend engineStockBackend() { return {"engine-stock", &engineSqliteApi(), stockUri, kOpenReadWrite | kOpenCreate | kOpenUri}; }
Backend engineVersionedBackend() { return {"engine-versioned", &engineSqliteApi(), plainPath, kOpenReadWrite | kOpenCreate}; }
Backend referenceBackend() { return {"reference", &stockSqliteApi(), plainPath, kOpenReadWrite | kOpenCreate}; }

// Finds out by opening a trial database and asking which engine it got. If the open, the prepare
// or the step fails, engine stays empty and the backend counts as unavailable; why is set only in
// that case.
bool backendAvailable(const Backend& backend, std::string& why) {
  if (backend.name != "engine-versioned") return true;
  const auto path = freshDatabasePath(backend.name);
  SqlDb* db = nullptr;
  std::string engine;
  if (backend.api->open(backend.databaseName(path.string()).c_str(), &db, backend.openFlags, nullptr) == kSqliteOk) {
    SqlStmt* stmt = nullptr;
    if (backend.api->prepare(db, "SELECT vaskmere_engine()", -1, &stmt, nullptr) == kSqliteOk &&
        backend.api->step(stmt) == kSqliteRow) {
      engine = reinterpret_cast<const char*>(backend.api->column_text(stmt, 0));
    }
    backend.api->finalize(stmt);
  }
  backend.api->close(db);
  std::filesystem::remove_all(path.parent_path());
  if (engine == "prolly") return true;
  why = "the engine opens new files as stock SQLite files; there is no versioned storage to run against yet";
  return false;
}

RunResult runScript(const Script& script, const Backend& backend) {
  RunResult run;
  const auto path = freshDatabasePath(backend.name);
  const SqliteApi& api = *backend.api;
  SqlDb* db = nullptr;
  if (!openDatabase(backend, path, db, run, 0)) {
    std::filesystem::remove_all(path.parent_path());
    return run;
  }

  int threshold = 0;
  // Holds the hash of the whole result, so labelled queries compare alike whatever the threshold
  // is at the time.
  std::vector<std::pair<std::string, std::string>> labels;  // label, result text of its first query
  for (const auto& record : script.records) {
    if (!applies(record, backend)) continue;
    if (record.kind == RecordKind::Halt) break;
    if (record.kind == RecordKind::Reopen) {
      // The file stays in place, so committed data is there again after the open. If that fails,
      // db is null and the close at the end does nothing.
      api.close(db);
      db = nullptr;
      if (!openDatabase(backend, path, db, run, record.line)) break;
      continue;
    }
    if (record.kind == RecordKind::HashThreshold) {
      // Applies to the queries after this record, until another one changes it.
      threshold = record.threshold;
      continue;
    }
    // Only statements and queries count and leave an outcome; the control records above do not.
    ++run.recordsRun;
    Outcome outcome{record.line, {}};
    std::string message;
    if (record.kind != RecordKind::Query) {
      // Execution stops at the first failing statement, so an expected error is met when any one
      // of several statements fails, and the ones before it have taken effect.
      const bool ok = execute(api, db, record.sql, message);
      outcome.lines = {ok ? "ok" : "error"};
      if (ok != (record.kind == RecordKind::StatementOk)) {
        run.failures.push_back({record.line, ok ? "statement succeeded, expected an error" : "statement failed: " + message});
      }
    } else {
      const QueryResult result = query(api, db, record);
      if (!result.ok) {
        outcome.lines = {"error"};
        run.failures.push_back({record.line, "query failed: " + result.message});
      } else if (result.columns != static_cast<int>(record.types.size())) {
        outcome.lines = {"error"};
        run.failures.push_back({record.line, "query gives " + std::to_string(result.columns) + " columns, types name " +
                                                 std::to_string(record.types.size())});
      } else {
        const auto values = sortedValues(record, result);
        outcome.lines = resultLines(values, threshold);
        outcome.stepFailed = result.stepFailed;
        if (record.hasExpected && !matchesExpected(record, values)) {
          // A long result is shown as a hash when the script gave a hash, so both sides of the
          // message have the same form.
          const auto got = isHashLine(record.expected) ? std::vector<std::string>{hashLine(values)} : values;
          run.failures.push_back({record.line, "expected " + describe(record.expected) + "\n  got " + describe(got)});
        }
        if (!record.label.empty()) {
          const std::string joined = hashLine(values);
          auto known = std::find_if(labels.begin(), labels.end(), [&](const auto& l) { return l.first == record.label; });
          // The first query with a label sets the reference, and later ones are compared with it,
          // not with each other.
          if (known == labels.end()) {
            labels.emplace_back(record.label, joined);
          } else if (known->second != joined) {
            run.failures.push_back({record.line, "result differs from earlier queries labelled " + record.label});
          }
        }
      }
    }
    run.outcomes.push_back(std::move(outcome));
  }
  api.close(db);
  std::filesystem::remove_all(path.parent_path());
  return run;
}

std::string completeScript(const std::string& text, const Script& script, const RunResult& run) {
  const auto lines = splitLines(text);
  std::string out;
  size_t next = 0;  // next outcome
  // Lines and outcomes both run in ascending order, so next only moves forward. Records that a
  // condition skipped or that came after a halt have no outcome, and their text is copied
  // unchanged.
  for (size_t i = 0; i < lines.size(); ++i) {
    const int lineNo = static_cast<int>(i) + 1;
    while (next < run.outcomes.size() && run.outcomes[next].line < lineNo) ++next;
    const auto record = std::find_if(script.records.begin(), script.records.end(),
                                     [&](const Record& r) { return r.line == lineNo; });
    const bool completes = record != script.records.end() && record->kind == RecordKind::Query &&
                           next < run.outcomes.size() && run.outcomes[next].line == lineNo;
    if (!completes) {
      out += lines[i] + "\n";
      continue;
    }
    // Copy the head and SQL, then write the run's results in place of the old ones.
    size_t j = i;
    while (j < lines.size() && !isBlank(lines[j]) && lines[j] != "----") out += lines[j++] + "\n";
    out += "----\n";
    for (const auto& l : run.outcomes[next].lines) out += l + "\n";
    while (j < lines.size() && !isBlank(lines[j])) ++j;
    // The loop's own increment then lands on the blank line that ended the block, which is copied
    // as it stands. With the blank line at index 8, i becomes 7 here.
    i = j - 1;
  }
  return out;
}

// Outcomes are paired by position, not by line, so a record that ran on one side only shifts every
// pair after it. Differences carry the line from the first run.
std::vector<Failure> compareRuns(const RunResult& a, const RunResult& b) {
  std::vector<Failure> differences;
  const size_t n = std::max(a.outcomes.size(), b.outcomes.size());
  for (size_t i = 0; i < n; ++i) {
    if (i >= a.outcomes.size() || i >= b.outcomes.size()) {
      differences.push_back({0, "the runs stopped after different records"});
      break;
    }
    if (!(a.outcomes[i] == b.outcomes[i])) {
      differences.push_back({a.outcomes[i].line, describe(a.outcomes[i].lines) + "\n  versus " + describe(b.outcomes[i].lines)});
    }
  }
  return differences;
}

}  // namespace sqllogic
