// Empty notes leave the library: a draft the database never saw is dropped from the list at once;
// a written one is retired by a job that deletes its row, or archives it when its committed
// history holds content, and commits that as "Retire empty notes".
#include <algorithm>

#include "app/note_store/error_description.h"
#include "app/note_store/note_store.h"

namespace pallimer {
namespace {

// Carries the ids a failed retirement tried, so the failure can put them back.
class RetirementFailure : public std::exception {
 public:
  RetirementFailure(std::exception_ptr underlying, std::vector<document::Uuid> ids)
      : underlying(std::move(underlying)), ids(std::move(ids)) {}
  const char* what() const noexcept override { return "Could not retire empty notes"; }

  std::exception_ptr underlying;
  std::vector<document::Uuid> ids;
};

struct RetirementResult {
  NoteRetirement retirement;
  std::vector<document::Uuid> taken;
  CommitList commits;
};

}  // namespace

void NoteStore::discardEmptyNote(const OptionalNoteID& id) {
  const auto position = list_.index(id);
  if (!position) return;
  const document::Note& note = list_.notes()[*position];
  if (!note.document.isEditable() || !note.isContentEmpty()) return;
  if (persistence_.written().isDurable(note.id)) return;
  discardedDraftCreationDates_[note.id] = note.createdAt;
  list_.publishNotes(list_.notes().erasing(*position));
}

bool NoteStore::isRetirable(const document::Note& note, bool includingSelection) const {
  if (list_.pendingRemoval().contains(note.id)) return false;
  if (!includingSelection && list_.selection() == note.id) return false;
  if (!persistence_.written().isDurable(note.id)) return false;
  // Last: the emptiness test reads the note's whole text.
  return note.document.isEditable() && note.isContentEmpty();
}

void NoteStore::retireEmptyNotes(std::vector<document::Uuid> ids, std::optional<ExpectedNotes> expected,
                                 bool includingSelection) {
  if (ids.empty()) return;  // without a walk over every note
  const NoteIDSet wanted(ids.begin(), ids.end());
  const bool anyEligible = std::ranges::any_of(list_.notes(), [&](const document::Note& note) {
    return wanted.contains(note.id) && isRetirable(note, includingSelection);
  });
  if (!anyEligible) return;

  QPointer<NoteStore> self(this);
  const std::uint64_t generation = databaseGeneration_;
  // Filled when the job decides what to retire; a dropped job gives these back to the list.
  auto taken = std::make_shared<std::vector<document::Uuid>>();
  persistence_.enqueue<RetirementResult>(
      [self, generation, wanted, expected = std::move(expected), includingSelection,
       taken](NoteStoreDatabase& database) -> QCoro::Task<RetirementResult> {
        SharedNotes content;
        if (self && self->databaseGeneration_ == generation) {
          for (const auto& note : self->list_.notes().shared()) {
            if (!wanted.contains(note->id) || !self->isRetirable(*note, includingSelection)) continue;
            if (expected) {
              const auto entry = expected->find(note->id);
              if (entry == expected->end() || !(entry->second == *note)) continue;
            }
            taken->push_back(note->id);
            content.push_back(note);
          }
          if (!taken->empty()) self->list_.markPendingRemoval(*taken);
        }
        // With expected notes the database already holds them as the caller saw them.
        if (expected) content.clear();
        RetirementResult result;
        result.taken = *taken;
        try {
          result.retirement = co_await database.retireShared(*taken, "Retire empty notes", std::move(content));
          result.commits = co_await database.commits();
        } catch (...) {
          throw RetirementFailure(std::current_exception(), *taken);
        }
        co_return result;
      },
      [self](RetirementResult result) {
        if (self) self->applyRetirement(result.retirement, result.taken, std::move(result.commits));
      },
      [self](std::exception_ptr error) {
        if (!self) return;
        try {
          std::rethrow_exception(error);
        } catch (const RetirementFailure& failure) {
          self->list_.unmarkPendingRemoval(failure.ids);
          self->analytics_.record(AnalyticsEvent::error(AnalyticsError::storeArchiveFailed));
          const std::string message = "Could not retire empty notes: " + describeError(failure.underlying);
          qCWarning(noteStoreLog).noquote() << QString::fromStdString("Pallimer: " + message);
          for (const auto& id : failure.ids) self->setError(message, ErrorOwner::lifecycle(id));
        } catch (...) {
        }
      },
      [self, taken] {
        // A job dropped after it took its notes must not leave them hidden and never saved again.
        if (!self || taken->empty()) return;
        self->list_.unmarkPendingRemoval(*taken);
      });
}

void NoteStore::applyRetirement(const NoteRetirement& retirement, const std::vector<document::Uuid>& taken,
                                CommitList commits) {
  NoteIDSet removed = retirement.deleted;
  removed.insert(retirement.archived.begin(), retirement.archived.end());
  suppressSave_ = true;
  list_.publishNotes(list_.notes().without(removed));
  for (const auto& id : removed) persistence_.written().forget(id);
  if (list_.selection() && removed.contains(*list_.selection())) list_.setSelection(std::nullopt);
  suppressSave_ = false;
  list_.unmarkPendingRemoval(taken);
  clearErrors(taken);
  if (removed.empty()) return;
  raiseArchiveRevision();
  setCommits(std::move(commits));
  persistence_.setHasUncommittedChanges(false);
  if (onSyncCommit) onSyncCommit();
}

}  // namespace pallimer
