#include "app/account_sync/note_merge/account_note_import.h"

#include <cstdio>
#include <exception>
#include <future>
#include <string_view>
#include <unordered_map>

#include "app/account_sync/note_merge/note_merge_step_probe.h"
#include "app/account_sync/note_merge/open_transaction.h"
#include "app/note_database/note_database.h"

namespace pallimer {
namespace {

const std::string_view kSelectRows =
    "SELECT id, document, created_at, updated_at, archived_at FROM notes ORDER BY id";

std::string hexLiteral(const std::optional<std::string>& value) {
  if (!value) return "NULL";
  std::string literal = "CAST(X'";
  literal.reserve(literal.size() + 2 * value->size() + 10);
  char pair[3];
  for (const char byte : *value) {
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(byte));
    literal += pair;
  }
  return literal + "' AS TEXT)";
}

// Ids of valid rows are UUID texts of hexadecimal digits and hyphens, so lowering their ASCII
// letters gives the index key without parsing them again.
std::string indexKey(const AccountNoteRow& row) {
  std::string key = row.id();
  for (char& character : key) {
    if (character >= 'A' && character <= 'Z') character = char(character - 'A' + 'a');
  }
  return key;
}

enum class Side { source, target };

struct ImportPlan {
  std::vector<AccountNoteRow> imported;
  std::vector<AccountNoteRow> resolved;
};

ImportPlan plan(const std::vector<AccountNoteRow>& source, const std::vector<AccountNoteRow>& target) {
  // try_emplace keeps the first of two ids that differ only in letter case.
  std::unordered_map<std::string, const AccountNoteRow*> byID;
  byID.reserve(target.size());
  for (const AccountNoteRow& row : target) byID.try_emplace(indexKey(row), &row);
  ImportPlan plan;
  for (const AccountNoteRow& row : source) {
    const auto match = byID.find(indexKey(row));
    if (match == byID.end()) {
      plan.imported.push_back(row);
      continue;
    }
    const AccountNoteRow& existing = *match->second;
    // Most notes are the same on both sides under the same id text: no copy to find that out.
    if (row.id() == existing.id() && row == existing) continue;
    // The target's id text, so letter case never makes a second row for one note.
    AccountNoteRow candidate = row.withIDOf(existing);
    if (candidate == existing) continue;
    const bool targetWins = &AccountNoteRow::winner(candidate, existing) == &existing;
    plan.imported.push_back(std::move(candidate));
    if (targetWins) plan.resolved.push_back(existing);
  }
  return plan;
}

// Runs work on the source on a second thread and on the target on this one: checking and reading
// the two files is most of an import, and each side has its own file and connection. Returns both
// results; a failure of the source is thrown before one of the target, as when one side is done
// after the other.
template <typename Work>
auto onBothSides(Work work) {
  auto sourceSide = std::async(std::launch::async, [&work] { return work(Side::source); });
  std::exception_ptr targetFailure;
  std::optional<decltype(work(Side::target))> target;
  try {
    target.emplace(work(Side::target));
  } catch (...) {
    targetFailure = std::current_exception();
  }
  auto source = sourceSide.get();
  if (targetFailure) std::rethrow_exception(targetFailure);
  return std::pair(std::move(source), std::move(*target));
}

std::optional<std::string> writeAndCommit(Vaskmere& target, const std::vector<AccountNoteRow>& rows,
                                          const char* message) {
  for (const AccountNoteRow& row : rows) AccountNoteImport::write(row, target);
  return target.commit(message, true);
}

}  // namespace

std::vector<AccountNoteRow> AccountNoteImport::rows(Vaskmere& database) {
  std::vector<Vaskmere::Row> read = database.query(kSelectRows);
  std::vector<AccountNoteRow> rows;
  rows.reserve(read.size());
  for (Vaskmere::Row& values : read) rows.emplace_back(std::move(values));
  return rows;
}

void AccountNoteImport::write(const Row& row, Vaskmere& database) {
  std::string statement = "INSERT OR REPLACE INTO notes (id, document, created_at, updated_at, archived_at) VALUES (";
  bool first = true;
  for (const auto& value : row.values()) {
    if (!first) statement += ",";
    first = false;
    statement += hexLiteral(value);
  }
  database.execute(statement + ")");
}

std::optional<std::string> AccountNoteImport::importNotes(const std::string& sourcePath, const std::string& targetPath) {
  onBothSides([&](Side side) {
    NoteDatabase::validateCompatibleExisting(side == Side::source ? sourcePath : targetPath);
    return true;
  });
  Vaskmere source(sourcePath);
  Vaskmere target(targetPath);
  const auto [sourceRows, targetRows] = onBothSides([&](Side side) { return rows(side == Side::source ? source : target); });
  const ImportPlan planned = plan(sourceRows, targetRows);
  if (planned.imported.empty()) return std::nullopt;

  // No ROLLBACK when this BEGIN fails: nothing of ours is open.
  target.execute("BEGIN IMMEDIATE");
  try {
    std::optional<std::string> hash = writeAndCommit(target, planned.imported, kImportMessage);
    reachNoteMergeStep("import committed");
    if (!planned.resolved.empty()) {
      target.execute("BEGIN IMMEDIATE");
      hash = writeAndCommit(target, planned.resolved, kResolveMessage);
      reachNoteMergeStep("resolution committed");
    }
    commitIfOpen(target);
    return hash;
  } catch (...) {
    rollBackIfOpen(target);
    throw;
  }
}

}  // namespace pallimer
