// A pull of a notes database from another copy of itself, with the conflicts the engine leaves in
// the notes table resolved by the latest write, one note and one field at a time: a field changed
// on one side only keeps that change; a field both changed takes the later write's value; id and
// updated_at come from the later write; a note deleted on one side and changed on the other comes
// back with the surviving side's values.
//
// Uncommitted working changes are first committed as "Checkpoint before sync". The pull, the
// resolved rows and the merge commit "Merge notes by latest write" then share one SQL transaction:
// they appear together at COMMIT or vanish together at ROLLBACK; the checkpoint stays either way.
// Conflicts in any other table are not resolved here: the pull's own error is reported.
//
// Synchronous on the caller's thread and connection; no state between calls.
#pragma once

#include <functional>

#include "app/vaskmere/vaskmere_database.h"

namespace pallimer {

struct AccountNoteMerge {
  static constexpr const char* kCheckpointMessage = "Checkpoint before sync";
  static constexpr const char* kMergeMessage = "Merge notes by latest write";

  // Runs the operation (the vask_pull statement on this connection) as described above. Throws
  // the error that decides the outcome: the engine's, AccountNoteImportFailure or the document
  // codec's error from a conflict row.
  static void pull(Vaskmere& database, const std::function<void()>& operation);

  // Writes the resolution of every row of vask_conflicts_notes and clears that table; inside the
  // pull's transaction.
  static void resolve(Vaskmere& database);
};

}  // namespace pallimer
