/*
 * Decides whether the library may be collected at a given moment and under which rule, and keeps
 * the resulting file state in the records, from which the next rule takes its starting point.
 */
#include "app/note_store/library_compaction.h"

#include "app/note_store/error_description.h"
#include "app/note_store/note_store.h"

namespace pallimer {

std::optional<LibraryCompactionRule> LibraryCompaction::ruleFor(Moment moment, const Conditions& conditions,
                                                                const std::string& path) const {
  if (conditions.backupRunning || conditions.recoveryPending || conditions.reloadPending) return std::nullopt;
  LibraryCompactionRule rule;
  rule.lastCollected = records_->lastCollected(path);
  // After a commit no size limit is set here; at quit it is 64 << 20, or 67,108,864 bytes.
  if (moment == Moment::atQuit) rule.sizeLimit = kQuitSizeLimit;
  return rule;
}

void LibraryCompaction::record(const std::string& path, const LibraryCompactionOutcome& outcome) {
  // Without a resulting state the earlier record stays in force.
  if (!outcome.after) return;
  records_->recordCollected(path, *outcome.after);
  qCInfo(noteStoreLog, "Compacted the library from %llu to %llu bytes.",
         static_cast<unsigned long long>(outcome.before.size), static_cast<unsigned long long>(outcome.after->size));
}

void LibraryCompaction::logFailure(const std::exception_ptr& error) {
  qCWarning(noteStoreLog, "Could not compact the library: %s", describeError(error).c_str());
}

}  // namespace pallimer
