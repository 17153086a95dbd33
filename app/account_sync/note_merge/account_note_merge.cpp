/*
 * Runs a pull in a transaction and, when it throws, turns the conflict rows into ordinary note
 * writes. pull hands the caught error to settleConflicts, which goes on only if notes alone is in
 * conflict. resolve then cuts each conflict row into its base, our and their parts, merges them by
 * field and writes the result, and the merge commit follows once the conflict table is emptied.
 */
#include "app/account_sync/note_merge/account_note_merge.h"

#include <array>
#include <exception>

#include "app/account_sync/note_merge/account_note_import.h"
#include "app/account_sync/note_merge/note_merge_step_probe.h"
#include "app/account_sync/note_merge/open_transaction.h"

namespace pallimer {
namespace {

constexpr std::array<const char*, AccountNoteRow::kColumnCount> kColumnNames = {"id", "document", "created_at",
                                                                             "updated_at", "archived_at"};
constexpr std::array<const char*, 3> kSides = {"base", "our", "their"};
// Positions in a row's values of the fields merged one by one; id and updated_at follow the winner.
constexpr std::array<std::size_t, 3> kMergedFields = {1, 2, 4};

// Column order is side first, then note column (base_id to their_archived_at); side() relies on it
// to cut by position.
std::string conflictQuery() {
  std::string columns;
  for (const char* side : kSides) {
    for (const char* column : kColumnNames) {
      if (!columns.empty()) columns += ",";
      columns += std::string(side) + "_" + column;
    }
  }
  return "SELECT " + columns + " FROM vask_conflicts_notes";
}

// With five columns a side, index 2 takes values 10 to 14.
Vaskmere::Row side(const Vaskmere::Row& conflict, std::size_t index) {
  const auto first = conflict.begin() + std::ptrdiff_t(index * AccountNoteRow::kColumnCount);
  return Vaskmere::Row(first, first + std::ptrdiff_t(AccountNoteRow::kColumnCount));
}

AccountNoteRow resolved(const Vaskmere::Row& base, Vaskmere::Row ours, Vaskmere::Row theirs) {
  // An absent id marks the side that deleted the note. This must come before the rows are built,
  // as AccountNoteRow throws malformedRow without an id.
  if (!ours[0]) return AccountNoteRow(std::move(theirs));
  if (!theirs[0]) return AccountNoteRow(std::move(ours));
  const AccountNoteRow ourRow(ours);
  const AccountNoteRow theirRow(theirs);
  // Starting from the winner settles a field that both sides changed differently: no branch below
  // touches it.
  AccountNoteRow::Values merged = AccountNoteRow::winner(ourRow, theirRow).values();
  for (const std::size_t field : kMergedFields) {
    if (canonicallyEqualValues(ours[field], theirs[field])) {
      merged[field] = ours[field];
    } else if (canonicallyEqualValues(ours[field], base[field])) {
      // With base A, ours A and theirs B the result is B, even when ours is the later write.
      merged[field] = theirs[field];
    } else if (canonicallyEqualValues(theirs[field], base[field])) {
      merged[field] = ours[field];
    }
  }
  return AccountNoteRow(std::move(merged));
}

// Whether the failed pull stopped only on conflicts of the notes table.
bool onlyNotesConflicts(const std::vector<Vaskmere::Row>& tables) {
  // No conflicts listed means the pull failed for another reason, so its error must stand.
  if (tables.empty()) return false;
  for (const Vaskmere::Row& row : tables) {
    if (row.empty() || !row.front() || *row.front() != "notes") return false;
  }
  return true;
}

// After the pull failed with its error: resolves conflicts confined to notes and commits the
// merge, or rethrows the error that decides the outcome.
void settleConflicts(Vaskmere& database, std::exception_ptr pullError) {
  if (!onlyNotesConflicts(database.query("SELECT \"table\" FROM vask_conflicts"))) std::rethrow_exception(pullError);
  AccountNoteMerge::resolve(database);
  reachNoteMergeStep("conflicts resolved");
  database.commit(AccountNoteMerge::kMergeMessage, true);
  reachNoteMergeStep("merge committed");
}

}  // namespace

void AccountNoteMerge::resolve(Vaskmere& database) {
  static const std::string query = conflictQuery();
  for (const Vaskmere::Row& conflict : database.query(query)) {
    AccountNoteImport::write(resolved(side(conflict, 0), side(conflict, 1), side(conflict, 2)), database);
  }
  database.execute("DELETE FROM vask_conflicts_notes");
}

void AccountNoteMerge::pull(Vaskmere& database, const std::function<void()>& operation) {
  if (!database.query("SELECT * FROM vask_status").empty()) {
    database.commit(kCheckpointMessage, true);
    reachNoteMergeStep("checkpoint committed");
  }
  database.execute("BEGIN");
  try {
    try {
      operation();
      reachNoteMergeStep("pulled");
    } catch (...) {
      // A normal return drops the pull's error and goes on to the commit; a throw reaches the
      // outer catch and its rollback.
      settleConflicts(database, std::current_exception());
    }
    commitIfOpen(database);
  } catch (...) {
    rollBackIfOpen(database);
    throw;
  }
}

}  // namespace pallimer
