/*
 * Builds small notes libraries with plain SQL and reads them back as raw column texts. Rows do not
 * pass through AccountNoteRow on the way in, so a test can store a malformed one. putRows and
 * deleteNote leave their changes uncommitted until commitAll records them. copyLibrary has to run
 * before pullTheirs, because it adds the remote that the pull names.
 */
#include "app/account_sync/note_merge/tests/note_merge_fixture.h"

#include <filesystem>

#include "app/account_sync/note_merge/account_note_merge.h"
#include "app/account_sync/sql_text_literal.h"
#include "app/note_database/tests/library_fixture.h"

namespace pallimer::testing {
namespace {

// An absent value becomes an unquoted NULL, which keeps it distinct from an empty text.
std::string literal(const std::optional<std::string>& value) { return value ? sqlTextLiteral(*value) : "NULL"; }

}  // namespace

// The text goes into the JSON as it is, so a caller has to escape quotes and backslashes itself.
// The ids inside are fixed, so two documents differ only in their text.
std::string storedDocument(std::string_view text) {
  return R"({"containers":[{"id":"00000000-0000-0000-0000-0000000000C1","kind":"text","runs":[{"id":"00000000-0000-0000-0000-0000000000A1","marks":[],"text":")" +
         std::string(text) + R"("}]}],"version":2})";
}

Values noteRow(int n, std::string_view text, std::string_view updated, std::optional<std::string> archived) {
  return {noteID(n).upperText(), storedDocument(text), kCreated, std::string(updated), std::move(archived)};
}

void putRows(Vaskmere& database, const std::vector<Values>& rows) {
  for (const Values& row : rows) {
    std::string values;
    // Adds the comma before each value except the first, in the same order as the column list
    // below.
    for (const auto& value : row) values += (values.empty() ? "" : ",") + literal(value);
    database.execute("INSERT OR REPLACE INTO notes (id, document, created_at, updated_at, archived_at) VALUES (" +
                     values + ")");
  }
}

void deleteNote(Vaskmere& database, int n) {
  // Uses the upper-case spelling of the id that noteRow writes.
  database.execute("DELETE FROM notes WHERE id = " + sqlTextLiteral(noteID(n).upperText()));
}

// value() throws if the commit returns no hash, so a setup step that recorded nothing stops the
// test.
std::string commitAll(Vaskmere& database, std::string_view message) { return database.commit(message, true).value(); }

std::vector<Vaskmere::Row> noteRows(Vaskmere& database) {
  return database.query("SELECT id, document, created_at, updated_at, archived_at FROM notes ORDER BY id");
}

std::optional<std::string> headOf(Vaskmere& database) {
  // Takes the first log row as the head, which relies on the log listing the newest commit first.
  const auto rows = database.query("SELECT commit_hash FROM vask_log LIMIT 1");
  if (rows.empty()) return std::nullopt;
  return rows.front().front();
}

std::vector<std::string> commitMessages(Vaskmere& database) {
  std::vector<std::string> messages;
  // A NULL message becomes "", so the list keeps one entry for each log row.
  for (const auto& row : database.query("SELECT message FROM vask_log")) messages.push_back(row.front().value_or(""));
  return messages;
}

std::size_t countOf(const std::vector<std::string>& messages, std::string_view message) {
  return std::size_t(std::count(messages.begin(), messages.end(), message));
}

void copyLibrary(const std::string& ourPath, const std::string& theirPath) {
  // Throws if theirPath already exists.
  std::filesystem::copy_file(ourPath, theirPath);
  Vaskmere ours(ourPath);
  // The remote is added to ours only, so pulls go from theirs into ours.
  ours.execute("SELECT vask_remote('add', 'theirs', " + sqlTextLiteral("file://" + theirPath) + ")");
}

void pullTheirs(Vaskmere& database) {
  // The engine's pull is passed as a callback, so the merge decides when it runs and can
  // checkpoint uncommitted work first.
  AccountNoteMerge::pull(database, [&] { database.execute("SELECT vask_pull('theirs', 'main')"); });
}

}  // namespace pallimer::testing
