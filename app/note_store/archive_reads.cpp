// The archive pane's two reads: the archived rows and the last text of notes archived empty. Both
// see every write queued before them and never deliver a result of a library replaced meanwhile.
#include "app/note_store/note_store.h"

namespace pallimer {
namespace {

// Both reads take databaseGeneration_ before their first suspension and let currentDatabase wait
// for initialization, the last persistence job and the open task. After later awaits they compare
// the generation again, check that the store still exists and look at the token. An outdated
// archive read ends in CancelledError, while an outdated text lookup ends in an empty result. Text
// lookups also share the single slot fallbackLookup_, which drain cancels before it raises the
// generation.
bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::CancelledError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Takes a QPointer because the store may be destroyed while this is suspended. Each task is copied
// to a local first, since drain can reset the member during the wait. The tail is read only after
// initialization, so jobs queued meanwhile are covered; jobs queued after that reading are not.
QCoro::Task<void> NoteStore::awaitQueuedWrites(QPointer<NoteStore> self) {
  if (self && self->initializationTask_.isValid()) {
    const platform::SharedTask<> initialization = self->initializationTask_;
    co_await initialization;
  }
  if (self && self->persistence_.lastJob().isValid()) {
    const platform::SharedTask<> tail = self->persistence_.lastJob();
    co_await tail;
  }
}

QCoro::Task<std::shared_ptr<NoteStoreDatabase>> NoteStore::currentDatabase(QPointer<NoteStore> self,
                                                                           std::uint64_t generation,
                                                                           platform::CancellationToken token) {
  co_await awaitQueuedWrites(self);
  if (!self || self->databaseGeneration_ != generation || token.isCancelled() || !self->databaseOpenTask_.isValid()) {
    co_return std::shared_ptr<NoteStoreDatabase>();
  }
  const DatabaseTask openTask = self->databaseOpenTask_;
  std::shared_ptr<NoteStoreDatabase> database = co_await openTask;
  // Opening can suspend too, so the conditions are tested again. Callers treat a null database the
  // same whether the library was replaced, the read was cancelled or nothing was open.
  if (!self || self->databaseGeneration_ != generation || token.isCancelled()) co_return std::shared_ptr<NoteStoreDatabase>();
  co_return database;
}

QCoro::Task<std::vector<document::ArchivedNote>> NoteStore::readArchivedNotes(platform::CancellationToken token) {
  QPointer<NoteStore> self(this);
  const std::uint64_t generation = databaseGeneration_;
  const std::shared_ptr<NoteStoreDatabase> database = co_await currentDatabase(self, generation, token);
  if (!database) throw platform::CancelledError();
  // Collected after the wait, so the set matches the list as the read starts, not as it was when
  // the caller asked.
  std::unordered_set<document::Uuid> live;
  for (const auto& note : self->list_.notes()) live.insert(note.id);

  std::vector<document::ArchivedNote> rows;
  // Held back until the generation is checked: if the read began at generation 4 and a drain made
  // it 5, even a real error becomes a cancellation and is not shown for the new library.
  std::exception_ptr failure;
  try {
    rows = co_await database->archivedNotes(std::move(live));
  } catch (...) {
    failure = std::current_exception();
  }
  const bool current = self && self->databaseGeneration_ == generation && !token.isCancelled();
  if (!current) throw platform::CancelledError();
  if (failure) {
    if (!isCancellation(failure)) self->report(failure, "Could not read archive", ErrorOwner::archiveRead());
    std::rethrow_exception(failure);
  }
  self->clearError(ErrorOwner::archiveRead());
  co_return rows;
}

QCoro::Task<NoteStore::FallbackDocuments> NoteStore::fallbackDocuments(std::vector<document::Uuid> ids,
                                                                       platform::CancellationToken token) {
  // A failed lookup also yields an empty result, so the caller cannot tell failure from nothing
  // found; the error is reported through the store instead.
  if (token.isCancelled() || ids.empty()) co_return FallbackDocuments{};
  QPointer<NoteStore> self(this);
  const std::uint64_t generation = databaseGeneration_;
  const auto isCurrent = [&] { return self && self->databaseGeneration_ == generation && !token.isCancelled(); };
  const std::shared_ptr<NoteStoreDatabase> database = co_await currentDatabase(self, generation, token);
  if (!database) co_return FallbackDocuments{};

  // One lookup at a time: wait for the running one, clearing its entry if its caller has not yet.
  while (self && self->fallbackLookup_) {
    const FallbackLookup running = *self->fallbackLookup_;
    // The failure of the running lookup belongs to the caller that started it; here only its end
    // matters.
    try {
      co_await running.task;
    } catch (...) {
    }
    // The id keeps a late waiter from clearing a newer lookup. If two callers wait for lookup 3
    // and the first starts 4, the second finds 4 in the slot, leaves it and waits again.
    if (self && self->fallbackLookup_ && self->fallbackLookup_->id == running.id) self->fallbackLookup_.reset();
    if (!isCurrent()) co_return FallbackDocuments{};
  }
  if (!self) co_return FallbackDocuments{};

  FallbackLookup lookup;
  lookup.id = ++self->fallbackLookupCount_;
  lookup.cancellation = std::make_shared<platform::CancellationSource>();
  lookup.task = platform::SharedTask<FallbackDocuments>::start(
      database->fallbackDocuments(std::move(ids), lookup.cancellation->token()));
  self->fallbackLookup_ = lookup;
  // The lookup has its own source so that cancelFallbackLookup can stop it without the caller's
  // token. The callback shares ownership of the source and needs nothing from the store.
  const auto cancelling = token.onCancel([source = lookup.cancellation] { source->cancel(); });

  FallbackDocuments documents;
  std::exception_ptr failure;
  try {
    documents = co_await lookup.task;
  } catch (...) {
    failure = std::current_exception();
  }
  // The slot is freed before the checks below, so a cancelled or failed lookup does not keep it
  // occupied.
  if (self && self->fallbackLookup_ && self->fallbackLookup_->id == lookup.id) self->fallbackLookup_.reset();
  if (!isCurrent()) co_return FallbackDocuments{};
  if (failure) {
    if (!isCancellation(failure)) self->report(failure, "Could not load archived text", ErrorOwner::archiveFallback());
    co_return FallbackDocuments{};
  }
  self->clearError(ErrorOwner::archiveFallback());
  co_return documents;
}

// Only signals the lookup; the slot is emptied by the coroutines awaiting it.
void NoteStore::cancelFallbackLookup() {
  if (fallbackLookup_) fallbackLookup_->cancellation->cancel();
}

}  // namespace pallimer
